/*
 * Turns the idle setting into a length of time and tells whether a VM record's archive time is
 * near. Unusable input never raises an error here: a bad setting gives the default window, and an
 * unreadable archive time counts as not near.
 */
#include "relay/boat/idle.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text/white_space.hpp"
#include "base/time/rfc3339.hpp"

namespace relay::boat {

std::chrono::seconds idle_window_from(std::optional<std::string_view> minutes) {
  if (!minutes) return kDefaultIdleWindow;
  std::string_view text = base::text::trim_white_space(*minutes);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultIdleWindow;
  // Minutes and the seconds they make both fit a signed 64-bit count, or the text is refused.
  constexpr std::uint64_t kMostMinutes = std::numeric_limits<std::int64_t>::max() / 60;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefaultIdleWindow;
    // Cannot wrap around: value was at most kMostMinutes before this step, and ten times that plus
    // nine still fits in 64 unsigned bits. "+20" gives 20 and so 1,200 seconds.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMostMinutes) return kDefaultIdleWindow;
  }
  return std::chrono::seconds(static_cast<std::int64_t>(value) * 60);
}

std::chrono::seconds idle_window() {
  const char* value = std::getenv("PELORIN_BOAT_IDLE_MINUTES");
  return idle_window_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

bool expires_within(const nlohmann::json& record, std::chrono::seconds within, std::chrono::system_clock::time_point now) {
  const auto member = record.find("archiveAfter");
  if (member == record.end() || !member->is_string()) return false;
  const auto deadline = base::time::parse_rfc3339(member->get_ref<const std::string&>());
  if (!deadline) return false;
  // A past deadline gives a negative difference, which is below any positive window; one exactly
  // `within` away does not count.
  return *deadline - std::chrono::time_point_cast<std::chrono::nanoseconds>(now) < within;
}

}  // namespace relay::boat
