/*
 * Turns a typed folder into an absolute path and lists its subfolders. The text is trimmed,
 * replaced by the home folder when blank, and cleaned; then the names are read, sorted and
 * filtered down to folders. Failures become Directory errors with a fixed text, without the
 * system's own reason.
 */
#include "store/directory.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

#include "base/env/home.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"
#include "core/project.hpp"

namespace store::directory {
namespace {

// Counts the folders kept, not the names read.
constexpr std::size_t kMostEntries = 1000;

StoreError directory_error(const char* text) { return StoreError::Directory{text}; }

// stat follows links, so a link to a folder counts as one, while a broken link does not.
bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Avoids a double slash at the root: "/" and "usr" give "/usr".
std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

std::expected<std::string, StoreError> absolute_clean(std::string_view text) {
  std::string absolute;
  if (text.starts_with('/')) {
    absolute = std::string(text);
  } else {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (error) return std::unexpected(directory_error("directory path is invalid"));
    // In the current folder /srv/app, "docs" becomes "/srv/app/docs".
    absolute = (current / std::filesystem::path(text)).native();
  }
  return core::project::clean(base::text::decode_utf8_lossy(absolute));
}

std::expected<DirectoryListing, StoreError> list_directories(std::string_view text) {
  std::string wanted(base::text::trim_white_space(text));
  if (wanted.empty()) {
    const auto home = base::env::home_directory();
    if (!home) return std::unexpected(directory_error("home directory is unavailable"));
    wanted = home->native();
  }
  DirectoryListing listing;
  listing.path = TRY(absolute_clean(wanted));

  struct stat info {};
  if (::stat(listing.path.c_str(), &info) != 0) return std::unexpected(directory_error("directory does not exist"));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(directory_error("path is not a directory"));

  DIR* folder = ::opendir(listing.path.c_str());
  if (folder == nullptr) return std::unexpected(directory_error("directory cannot be read"));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(folder);
  // Sorted before the limit applies, so which folders are kept does not depend on the order
  // readdir gives.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    if (listing.directories.size() == kMostEntries) break;
    // The check uses the name's raw bytes; the decoded text is for the answer alone.
    const std::string path = join(listing.path, name);
    if (!is_folder(path)) continue;
    listing.directories.push_back(
        {base::text::decode_utf8_lossy(name), base::text::decode_utf8_lossy(path), name.starts_with('.')});
  }
  // "/srv/app" has the parent "/srv"; the root's stays empty.
  if (listing.path != "/") listing.parent = std::filesystem::path(listing.path).parent_path().native();
  return listing;
}

}  // namespace store::directory
