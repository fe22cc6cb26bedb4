#pragma once
// Search paths ("PATH"): the folders they list and the programs found in them. An empty or relative
// entry would mean a folder relative to wherever the process runs, so it is never searched.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace base::env {

// The absolute entries of a colon-separated search path, in order.
std::vector<std::filesystem::path> search_folders(std::string_view search_path);

// The first `folder/name` of the search path that is an executable regular file.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view search_path);

bool is_executable_file(const std::filesystem::path& path);

}  // namespace base::env
