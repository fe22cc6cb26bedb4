#pragma once
// Starting the program again after its loop has ended (Application::restart): the process replaces
// itself with the executable it was started from, with the same arguments, so it keeps its pid, its
// environment and its place under the caller.
#include <filesystem>
#include <string>
#include <vector>

namespace mac::gui {

// Returns only when the executable could not be started, with the system's reason.
std::string relaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace mac::gui
