#pragma once
// File helpers for tests: modes, whole-file reads and writes, and folder listings.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The permission bits of the path (following symbolic links), or -1 when it cannot be examined.
int mode_of(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
// Writes the file (creating missing folders) with the given mode.
void write_text(const std::filesystem::path& path, const std::string& content, int mode = 0644);
// The names in the folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace test_support
