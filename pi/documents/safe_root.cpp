/*
 * Opens a working directory as a real path and extends it, component by component, for each
 * relative path. Resolving touches the disk only to look for links among the folders on the way.
 */
#include "pi/documents/safe_root.hpp"

#include <string>

#include <sys/stat.h>

#include "pi/documents/components.hpp"
#include "pi/documents/errors.hpp"
#include "pi/documents/real_path.hpp"

namespace pi::documents {

std::expected<SafeRoot, error::Error> SafeRoot::open(std::string_view working_directory) {
  auto real = real_path(std::filesystem::path(working_directory));
  if (!real) return std::unexpected(refused_by_os(real.error()));
  struct stat info {};
  if (::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(refused(kRootUnavailable));
  }
  return SafeRoot(std::move(*real));
}

// For "a/b/c.md" it examines "a" and "a/b" but not "a/b/c.md"; with no components the root itself
// is returned.
std::expected<std::filesystem::path, error::Error> SafeRoot::resolve(std::string_view relative) const {
  const Components parts = split_components(relative);
  if (parts.absolute) return std::unexpected(refused(kOutsideRoot));
  std::filesystem::path resolved = path_;
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    // A ".." component is refused even where the path would end inside the root.
    if (parts.names[i] == "..") return std::unexpected(refused(kOutsideRoot));
    resolved /= std::string(parts.names[i]);
    if (i + 1 == parts.names.size()) break;
    // A folder that does not exist yet cannot be a link; the write that creates it comes later.
    struct stat info {};
    if (::lstat(resolved.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return std::unexpected(refused(kOutsideRoot));
    }
  }
  return resolved;
}

}  // namespace pi::documents
