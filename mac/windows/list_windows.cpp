/*
 * Turns the system's shareable windows into candidates and marks at most one of them as preferred.
 * list_windows settles the permissions first, then takes two readings from the system: the
 * content, which supplies the windows, and window_order, which supplies only their stacking
 * positions. The two are joined by window number. Each window that passes offered goes through
 * candidate_of, and choose_preferred runs last because it compares the finished candidates.
 */
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "base/try.hpp"
#include "mac/accessibility/accessibility.hpp"
#include "mac/app_paths/app_paths.hpp"
#include "mac/capture/capture.hpp"
#include "mac/paths/paths.hpp"
#include "mac/windows/windows.hpp"

namespace mac::windows {
namespace {

// candidate_of dereferences the owner without a check, so a window has to pass here first. The
// limits are inclusive: 80 by 40 is offered, 79.5 by 40 is not.
bool offered(const ContentWindow& window) {
  return window.owner && window.layer == 0 && window.frame.width >= kMinWidth && window.frame.height >= kMinHeight;
}

core::window::WindowCandidate candidate_of(WindowSystem& system, const ContentWindow& window, bool accessibility,
                                           const std::unordered_map<std::uint32_t, std::size_t>& order) {
  const auto& owner = *window.owner;
  // A failed lookup gives empty paths and names, and the window is still listed.
  const AppPaths app = app_paths::app_paths(owner.pid).value_or(AppPaths{});
  core::window::WindowCandidate candidate;
  candidate.window_id = window.window_id;
  candidate.pid = owner.pid;
  candidate.title = window.title;
  candidate.app_name = !owner.application_name.empty() ? owner.application_name
                       : !app.localized_name.empty()   ? app.localized_name
                                                       : std::string(paths::kUnknownApplication);
  candidate.bundle_id = !owner.bundle_id.empty() ? owner.bundle_id : app.bundle_identifier;
  candidate.app_bundle_path = app.bundle_path;
  candidate.executable_path = app.executable_path;
  if (accessibility) {
    candidate.document_url =
        accessibility::document_url(system, owner.pid, window.title, window.frame).value_or(std::string());
  }
  candidate.bounds = window.frame;
  // Positions count entries that window_order leaves out, so z_index values may have gaps; only
  // their order matters.
  const auto position = order.find(window.window_id);
  candidate.z_index = position == order.end() ? 0 : static_cast<std::int64_t>(position->second);
  candidate.self = owner.pid == ::getpid() || owner.bundle_id == kOwnBundleId;
  paths::enrich_window_candidate(candidate);
  return candidate;
}

// The frontmost window of another application is offered first.
void choose_preferred(std::vector<core::window::WindowCandidate>& candidates) {
  // Points into the vector, so nothing may be added or removed before it is used. With z_index 0
  // for an own window and 5 and 3 for others, the one at 3 is chosen; with own windows only, none
  // is.
  core::window::WindowCandidate* preferred = nullptr;
  for (auto& candidate : candidates) {
    if (!candidate.self && (preferred == nullptr || candidate.z_index < preferred->z_index)) preferred = &candidate;
  }
  if (preferred != nullptr) preferred->preferred = true;
}

}  // namespace

std::expected<WindowListing, MacError> list_windows(WindowSystem& system, bool prompt, const Timings& timings) {
  bool screen_recording = system.screen_capture_access();
  const bool accessibility = system.accessibility_trusted();
  // Only screen recording is ever asked for; accessibility is just read, and without it
  // document_url is not looked up.
  if (!screen_recording && prompt) screen_recording = system.request_screen_capture_access();
  if (!screen_recording) return WindowListing{.windows = {}, .screen_recording = false, .accessibility = accessibility};

  const auto content =
      TRY(capture::shareable_content(system, {.exclude_desktop_windows = true, .on_screen_only = true},
                                     "listed open windows", timings));
  std::unordered_map<std::uint32_t, std::size_t> order;
  for (const auto& entry : window_order(system)) order.emplace(entry.window_number, entry.order);

  WindowListing listing{.windows = {}, .screen_recording = true, .accessibility = accessibility};
  for (const auto& window : content) {
    if (offered(window)) listing.windows.push_back(candidate_of(system, window, accessibility, order));
  }
  choose_preferred(listing.windows);
  return listing;
}

}  // namespace mac::windows
