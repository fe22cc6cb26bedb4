#pragma once
// A whole file as bytes. A failure is the operating system's error; base::os_error_text gives the
// text every message of this system shows for it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace base::fs {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The file's first `limit` bytes (all of a shorter file): a caller that refuses files above a size
// reads one byte more than it allows and so never holds more than that of a file that keeps growing.
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

// The rest of an open file, up to `limit` bytes; the descriptor stays open.
std::expected<std::string, std::error_code> read_descriptor(int fd, std::size_t limit);

}  // namespace base::fs
