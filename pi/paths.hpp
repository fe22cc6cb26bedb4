#pragma once
// Where programs are searched for, and the environment children get: the service often runs with a
// short system PATH while the programs it starts live in the user's own folders.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pi::paths {

// $HOME unchanged, or "/" when unset.
std::filesystem::path home_directory();

// The user's and the system's program folders, then the inherited search path when it is not empty.
std::string child_path(const std::filesystem::path& home, const std::string& inherited);

// This process's environment without PATH, in its own order, then PATH set to child_path.
std::vector<std::pair<std::string, std::string>> child_environment();

// A random version 4 UUID in lowercase hyphenated text. Without entropy the process ends: an
// identifier that might repeat would be worse than none.
std::string new_uuid();

}  // namespace pi::paths
