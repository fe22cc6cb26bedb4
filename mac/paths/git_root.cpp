/*
 * Climbs from a path through its parents until one of them holds a Git marker.
 */
#include "mac/paths/paths.hpp"

namespace mac::paths {

std::optional<std::filesystem::path> nearest_git_root(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // A path that does not exist is treated as a file, so the search starts at its parent; a bare
  // file name has none and gives nothing.
  fs::path folder = fs::is_directory(path, ignored) ? path : path.parent_path();
  if (folder.empty()) return std::nullopt;
  for (;;) {
    std::error_code error;
    const auto marker = fs::symlink_status(folder / ".git", error);
    if (!error && (fs::is_directory(marker) || fs::is_regular_file(marker))) return folder;
    auto parent = folder.parent_path();
    // The root is its own parent, which ends the climb.
    if (parent.empty() || parent == folder) return std::nullopt;
    folder = std::move(parent);
  }
}

}  // namespace mac::paths
