/*
 * Cleans paths by their text alone, without looking at the file system, so symbolic links are not
 * resolved. Project keys and parent directories both pass through clean, which makes different
 * spellings such as "/a//b/" and "/a/./b" meet in "/a/b".
 */
#include <string>
#include <string_view>
#include <vector>

#include "base/text/white_space.hpp"
#include "core/project.hpp"

namespace core::project {

std::string clean(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // "a/../.." gives "..", since a leading ".." of a relative path must stay, while "/../a"
      // gives "/a", as nothing lies above the root.
      if (!pieces.empty() && pieces.back() != "..") {
        pieces.pop_back();
      } else if (!absolute) {
        pieces.push_back(piece);
      }
      continue;
    }
    pieces.push_back(piece);
  }

  std::string cleaned = absolute ? "/" : "";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += pieces[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string project_state_key(std::string_view path) {
  const std::string_view trimmed = base::text::trim_white_space(path);
  if (trimmed.empty()) return {};
  return clean(trimmed);
}

std::string dir(std::string_view path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return ".";
  // Keeping the slash makes the parent of "/a" come out as "/" and not ".".
  return clean(path.substr(0, last + 1));
}

}  // namespace core::project
