#pragma once
// The user's home folder, as the environment names it.
#include <filesystem>
#include <optional>

namespace base::env {

// $HOME when it is an absolute path; nothing when it is unset, empty or relative, which would make
// every folder under it relative to wherever the process happens to run.
std::optional<std::filesystem::path> home_directory();

}  // namespace base::env
