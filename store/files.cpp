/*
 * Makes folders with owner-only access, missing parents included, and turns paths into valid UTF-8
 * text for messages.
 */
#include "store/files.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "base/text/utf8.hpp"

namespace store::files {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// Works from the deepest existing folder downwards by recursion. Folders already there keep their
// mode.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  const auto parent = path.parent_path();
  // The root is its own parent, so this test ends the recursion.
  if (!parent.empty() && parent != path) {
    if (auto made = create_private_directories(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Kept before the next stat, which may overwrite errno.
  const auto error = last_error();
  // Made meanwhile by someone else, or a trailing "." or ".." component: fine when a folder is there now.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected(error);
}

std::string path_text(const std::filesystem::path& path) { return base::text::decode_utf8_lossy(path.native()); }

}  // namespace store::files
