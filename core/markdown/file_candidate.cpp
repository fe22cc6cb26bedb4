#include "base/text/control.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "core/markdown.hpp"

namespace core::markdown {
namespace {

constexpr std::size_t kLongestToken = 1024;
constexpr std::string_view kFileScheme = "file://";
// Characters of shell syntax, globs and markup that a path worth offering does not hold.
constexpr std::u32string_view kRefusedCharacters = U"\\*?<>|$`\"'{}();&#";

// False for empty text, so the colon in "a.md:" is not taken for a position.
bool ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Removes ":line" and then ":column" from the end, as in a.md:12:4; a.md:x stays whole.
std::string_view without_position(std::string_view token) {
  // At most two suffixes go: a.md:1:2:3 becomes a.md:1, which the colon rule in file_candidate
  // then refuses.
  for (int suffixes = 0; suffixes < 2; ++suffixes) {
    const auto colon = token.rfind(':');
    if (colon == std::string_view::npos || !ascii_digits(token.substr(colon + 1))) break;
    token = token.substr(0, colon);
  }
  return token;
}

// The visitor runs over the whole token, so the result is gathered in a flag.
bool holds_refused_character(std::string_view token) {
  bool refused = false;
  base::text::for_each_scalar(token, [&](char32_t scalar) {
    refused = refused || base::text::is_control(scalar) || kRefusedCharacters.find(scalar) != std::u32string_view::npos;
  });
  return refused;
}

// Compares whole parts between slashes: "a/../b" is refused, "a/..b" is not.
bool has_parent_part(std::string_view token) {
  std::size_t start = 0;
  while (true) {
    const auto slash = token.find('/', start);
    if (token.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool only_slashes_tildes_and_dots(std::string_view text) {
  return text.find_first_not_of("/~.") == std::string_view::npos;
}

}  // namespace

std::optional<FileCandidate> file_candidate(std::string_view token, bool allow_bare_text) {
  token = base::text::trim_white_space(token);
  if (token.starts_with(kFileScheme)) token.remove_prefix(kFileScheme.size());
  token = without_position(token);

  // The limit is in bytes and applies to what is left after stripping.
  if (token.empty() || token.size() > kLongestToken) return std::nullopt;
  if (token.starts_with('-') || token.find("://") != std::string_view::npos) return std::nullopt;
  if (holds_refused_character(token)) return std::nullopt;
  // A space is accepted only after a clear path start: "./my notes.md" passes, "my notes.md" does
  // not.
  const bool anchored = token.starts_with('/') || token.starts_with("~/") || token.starts_with("./");
  if (!anchored && token.find(' ') != std::string_view::npos) return std::nullopt;
  // A colon needs a "/" somewhere before it, so "docs/a:b.md" passes while "note:b.md" is refused.
  if (const auto colon = token.find(':'); colon != std::string_view::npos) {
    if (colon == 0 || token.substr(0, colon).find('/') == std::string_view::npos) return std::nullopt;
  }
  if (has_parent_part(token)) return std::nullopt;

  const bool has_slash = token.find('/') != std::string_view::npos;
  if (token.ends_with('/')) {
    // Refuses "/", "~/" and "./", which name no particular folder.
    if (only_slashes_tildes_and_dots(token.substr(0, token.size() - 1))) return std::nullopt;
    return FileCandidate{std::string(token), FileKind::folder};
  }

  const std::string_view file_name = token.substr(token.rfind('/') + 1);  // npos + 1 is 0
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // no extension, or no stem
  // ".notes.md" alone is refused, "docs/.notes.md" passes.
  if (file_name.starts_with('.') && !has_slash) return std::nullopt;  // a hidden file needs a folder
  const std::string_view extension = file_name.substr(dot + 1);
  const auto type = file_kind(extension);
  if (!type) return std::nullopt;
  // "a.txt" needs allow_bare_text and "logs/a.txt" does not, while "src/a.cpp" is refused either
  // way.
  if (type->kind == FileKind::text && ((!allow_bare_text && !has_slash) || is_code(extension))) return std::nullopt;
  return FileCandidate{std::string(token), type->kind};
}

}  // namespace core::markdown
