/*
 * Reads a file only when it and the folder holding it belong to the effective user and nobody else
 * may write to them. The folder is checked first, by path; the file is opened next and checked
 * through its descriptor, and only then read.
 */
#include "base/fs/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs/read_file.hpp"
#include "base/fs/unique_fd.hpp"

namespace base::fs {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Only write bits matter here: mode 0644 passes and 0664 does not, while reading by others is
// allowed.
bool owned_and_closed(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::expected<void, std::error_code> check_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat looks at the link itself, so a linked folder is refused below instead of being followed.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(last_error());
  if (S_ISLNK(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (!owned_and_closed(info)) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  return {};
}

std::expected<std::string, std::error_code> read_private_file(const std::filesystem::path& path) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (auto checked = check_private_folder(folder); !checked) return std::unexpected(checked.error());
  int opened;
  do {
    // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK keeps the open from
    // waiting on a FIFO without a writer, which the regular-file test then rejects.
    opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return std::unexpected(last_error());
  const base::fs::UniqueFd fd(opened);
  struct stat info {};
  // Asking the open descriptor, not the path, ties these checks to the very file that is read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (!owned_and_closed(info)) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  return read_descriptor(fd.get(), std::string().max_size());
}

}  // namespace base::fs
