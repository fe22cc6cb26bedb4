#pragma once
// Other applications' windows as the window-reference service offers them: the on-screen windows
// that are large enough, in front-to-back order, with their applications' paths, and the frontmost
// of them that belongs to another process.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "mac/mac_error.hpp"
#include "mac/timings.hpp"
#include "mac/window_system.hpp"
#include "mac/window_types.hpp"

namespace mac::windows {

// Smaller windows are never offered.
inline constexpr double kMinWidth = 80;
inline constexpr double kMinHeight = 40;
// The bundle id that marks this application's own windows, whatever process shows them.
inline constexpr std::string_view kOwnBundleId = "io.pelorin.sh";

// With `prompt`, a missing screen-recording permission makes the system ask the user. Without the
// permission the list is empty; that is not an error. Refused on the main thread.
std::expected<WindowListing, MacError> list_windows(WindowSystem& system, bool prompt, const Timings& timings = {});

// The system's window list with the entries that name a process; never fails.
std::vector<WindowOrderEntry> window_order(WindowSystem& system);

// The number of the frontmost ordinary window, large enough, of another process; never fails.
std::optional<std::uint32_t> front_window_outside_this_process(WindowSystem& system);

}  // namespace mac::windows
