#pragma once
// The ways a durable file of the system is written. `write_atomic` replaces a file so that a reader
// sees the old or the new content and never a mix, with the new content on stable storage before it
// becomes visible; `write_in_place` truncates and rewrites; `ensure_directory` makes a folder private.
// Files end with mode 0600 and folders with no group or other permission bits; neither is ever wider
// while it is being made.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "store/error.hpp"

namespace store::atomic {

// Writes `content` to a temporary file named prefix + 16 random hex digits + suffix beside `path`,
// flushes it to disk and renames it over `path`. Errors carry `action`, for example "write boat bindings".
std::expected<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view content,
                                             std::string_view prefix, std::string_view suffix,
                                             std::string_view action);

// Where the hex digits of temporary names come from; `write_atomic` above draws them with base::crypto::random_hex(8).
using NameSource = std::function<std::expected<std::string, std::error_code>()>;
std::expected<void, StoreError> write_atomic(const std::filesystem::path& path, std::string_view content,
                                             std::string_view prefix, std::string_view suffix,
                                             std::string_view action, const NameSource& names);

// Truncates and rewrites the file (created when missing); no flush, no temporary file, and the folder
// must exist.
std::expected<void, StoreError> write_in_place(const std::filesystem::path& path, std::string_view content,
                                               std::string_view action);

// Writes the whole text to the open file: interrupted writes are retried, a write of nothing is a failure.
std::expected<void, std::error_code> write_all(int fd, std::string_view content);

// Flushes the open file to stable storage: F_FULLFSYNC where the system has it (a plain fsync may leave
// the data in the drive's cache there), fsync otherwise; interrupted calls are retried.
std::expected<void, std::error_code> flush_to_disk(int fd);

// Creates the folder and its parents (mode 0700) and removes any group or other permission bits from it.
// Errors: "create directory" or "secure directory".
std::expected<void, StoreError> ensure_directory(const std::filesystem::path& path);

}  // namespace store::atomic
