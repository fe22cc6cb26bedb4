#pragma once
// A whole file as bytes. A failure is the operating system's error; base::os_error_text gives the
// text every message of this system shows for it.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace base::fs {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace base::fs
