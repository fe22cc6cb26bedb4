/*
 * Splits a search path into its absolute folders and tries a program name in each, in order, until
 * one holds an executable file.
 */
#include "base/env/search_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace base::env {

std::vector<std::filesystem::path> search_folders(std::string_view search_path) {
  std::vector<std::filesystem::path> folders;
  for (std::string_view rest = search_path; !rest.empty();) {
    const auto colon = rest.find(':');
    // Without a colon left, substr takes the whole remainder. "/usr/bin::bin:/bin" gives
    // "/usr/bin" and "/bin".
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.starts_with('/')) folders.emplace_back(entry);
  }
  return folders;
}

std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view search_path) {
  for (const auto& folder : search_folders(search_path)) {
    auto candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a program counts. The regular-file test keeps out
  // folders, which usually carry execute permission too.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace base::env
