/*
 * Both functions read the system's list once per call and rely on it being front first.
 */
#include <unistd.h>

#include "mac/windows/windows.hpp"

namespace mac::windows {

std::vector<WindowOrderEntry> window_order(WindowSystem& system) {
  const auto listed = system.window_list();
  std::vector<WindowOrderEntry> entries;
  for (std::size_t order = 0; order < listed.size(); ++order) {
    const auto& window = listed[order];
    // The index still advances: if the second of three entries has no pid, the results carry
    // orders 0 and 2.
    if (!window.pid) continue;
    entries.push_back({window.owner_name, window.layer, window.bounds, order, window.number, *window.pid});
  }
  return entries;
}

std::optional<std::uint32_t> front_window_outside_this_process(WindowSystem& system) {
  const std::int32_t own = ::getpid();
  // The first match is the frontmost, so the search stops there.
  for (const auto& entry : window_order(system)) {
    if (entry.layer == 0 && entry.pid != own && entry.bounds.width >= kMinWidth && entry.bounds.height >= kMinHeight)
      return entry.window_number;
  }
  return std::nullopt;
}

}  // namespace mac::windows
