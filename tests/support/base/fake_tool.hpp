#pragma once
// Fake outside tools for tests: small shell scripts written into a temp folder.
#include <filesystem>
#include <string>

namespace test_support {

// Writes an executable script at `path` that prints `output` exactly (bytes included) and ignores its
// arguments; when `arguments_file` is given, the script first writes its arguments there, one a line.
std::filesystem::path write_printing_tool(const std::filesystem::path& path, const std::string& output,
                                          const std::filesystem::path& arguments_file = {});

}  // namespace test_support
