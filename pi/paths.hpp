#pragma once
// Where programs are searched for, and the environment children get: the service often runs with a
// short system PATH while the programs it starts live in the user's own folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/env/environment.hpp"

namespace pi::paths {

// The user's program folders (when there is a home), the system's, then the absolute entries of the
// inherited search path: never an empty or relative entry.
std::string child_path(const std::optional<std::filesystem::path>& home, std::string_view inherited);

// child_path for this process's home and PATH.
std::string child_search_path();

// This process's environment without PATH, in its own order, then PATH set to child_path.
base::env::Environment child_environment();

// A random version 4 UUID in lowercase hyphenated text. Without entropy the process ends: an
// identifier that might repeat would be worse than none.
std::string new_uuid();

}  // namespace pi::paths
