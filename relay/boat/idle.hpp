#pragma once
// When the idle stop stops a VM, and when it extends one in use.
#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace relay::boat {

inline constexpr std::chrono::seconds kDefaultIdleWindow{1'200};

// PELORIN_BOAT_IDLE_MINUTES as read by `idle_window`: trimmed, a whole number of minutes with an
// optional "+"; anything else, or a window too long to count in seconds, gives the default. Zero
// turns the idle stop off.
std::chrono::seconds idle_window_from(std::optional<std::string_view> minutes);
// The variable read now.
std::chrono::seconds idle_window();

// Whether the record's "archiveAfter" is an RFC 3339 time less than `within` after `now` (a past one
// included); false when it is missing or unreadable.
bool expires_within(const nlohmann::json& record, std::chrono::seconds within, std::chrono::system_clock::time_point now);

}  // namespace relay::boat
