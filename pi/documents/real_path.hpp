#pragma once
// The operating system's real path: absolute, with every link, "." and ".." resolved; the path must exist.
#include <expected>
#include <filesystem>
#include <system_error>

namespace pi::documents {

std::expected<std::filesystem::path, std::error_code> real_path(const std::filesystem::path& path);

}  // namespace pi::documents
