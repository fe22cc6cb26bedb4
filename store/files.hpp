#pragma once
// Small file-system helpers shared by the stores: owner-only folder creation and the text form of a path.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace store::files {

// Creates the folder and every missing parent with mode 0700 from the start; an existing folder is no
// error, and existing folders keep their modes.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path);

// The path as text, with bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace store::files
