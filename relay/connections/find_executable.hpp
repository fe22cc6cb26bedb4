#pragma once
// Finding a tool the way the connections panel and the MCP catalogue report it: where the user's
// usual install places come first, then the folders the agent's own children would search.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace relay::connections {

// The first candidate that is a regular file (following links), else the first segment of
// `search_path` (PATH form) joined with `name` that is one; else nothing. An empty segment stands for
// the current folder, as a shell reads it. The execute bit is not looked at: a tool that lost it is
// still installed. A file that cannot be looked at counts as absent.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     const std::vector<std::filesystem::path>& candidates,
                                                     std::string_view search_path);

}  // namespace relay::connections
