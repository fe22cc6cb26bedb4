#pragma once
// Runs one of the outside tools the stores read (hostname, ps, lsof, the container tool) and takes
// what it prints.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace store::tools {

// The tool's standard output, whatever its exit status; nothing when it could not be started or was
// still running at the deadline (it is then killed). The tool gets this process's environment, no
// input, and its error output is dropped.
std::optional<std::string> output_of(const std::filesystem::path& program, std::vector<std::string> arguments,
                                     std::chrono::milliseconds deadline);

}  // namespace store::tools
