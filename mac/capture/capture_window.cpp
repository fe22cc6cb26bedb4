/*
 * Captures one window into a PNG file. It checks access, looks the target up in a fresh list of
 * windows, takes a screenshot at the computed size and writes it. If the screenshot or its writing
 * fails for a reason other than permission, the window list's picture is written instead, and
 * `fallback` in the result tells which way was taken.
 */
#include <memory>

#include "base/log.hpp"
#include "base/try.hpp"
#include "mac/capture/capture.hpp"
#include "mac/main_thread/result_slot.hpp"

namespace mac::capture {
namespace {

constexpr std::string_view kGone = "The attached window is no longer available";

std::expected<ContentWindow, MacError> find_target(std::vector<ContentWindow> content, const WindowTarget& target) {
  for (auto& window : content) {
    // The id alone is not enough: the owner's pid has to match too, so an id now held by another
    // process's window is not accepted.
    if (window.window_id != target.window_id || !window.owner || window.owner->pid != target.pid) continue;
    if (!target.bundle_id.empty() && window.owner->bundle_id != target.bundle_id) continue;
    return std::move(window);
  }
  return std::unexpected(MacError::Unavailable{std::string(kGone)});
}

std::expected<Image, MacError> screenshot(WindowSystem& system, const ContentWindow& window, PixelSize size,
                                          const Timings& timings) {
  using Result = std::expected<Image, MacError>;
  // Fixed before the request starts, so time spent in starting it counts towards the limit.
  const auto deadline = std::chrono::steady_clock::now() + timings.screenshot;
  // Shared with the callback, which may run after the wait has ended and must still find a slot to
  // put its result in.
  auto slot = std::make_shared<main_thread::ResultSlot<Result>>();
  system.screenshot(window, size.width, size.height, [slot](Result image) { slot->put(std::move(image)); });
  auto image = slot->take_until(deadline);
  // Empty means that the time ran out; an error from the system arrives inside the result and is
  // returned below.
  if (!image) return std::unexpected(MacError::TimedOut{"captured the attached window", kScreenshotSeconds});
  return std::move(*image);
}

}  // namespace

std::expected<WindowCapture, MacError> capture_window(WindowSystem& system, const WindowTarget& target,
                                                      const std::filesystem::path& path, std::uint32_t longest_side,
                                                      const Timings& timings) {
  if (!system.screen_capture_access()) {
    return std::unexpected(MacError::PermissionDenied{"Screen Recording access is required to capture this window",
                                                      Permission::screen_recording});
  }
  // Windows that are off screen are asked for too, so a target that is not showing can still be
  // found.
  auto content = TRY(shareable_content(system, {.exclude_desktop_windows = false, .on_screen_only = false},
                                       "resolved the attached window", timings));
  const auto window = TRY(find_target(std::move(content), target));
  const double system_scale = system.pixel_scale(window);
  // A scale of zero, below zero or NaN counts as unknown.
  const double scale = system_scale > 0 ? system_scale : kUnknownScale;

  // For example, an 800 by 600 frame at scale 2 is 1600 by 1200, and a longest side of 1000
  // reduces it to 1000 by 750.
  const auto image = screenshot(system, window, pixel_size(window.frame, scale, longest_side), timings);
  // Carries the error of whichever step failed; success implies that `image` holds a picture, so
  // it can be dereferenced below.
  const auto written = image ? write_png(*image, path) : std::unexpected(image.error());
  if (written) return WindowCapture{.scale = scale, .width = image->width, .height = image->height, .fallback = false};
  // A denied permission goes straight to the caller, without trying the fallback.
  if (written.error().as<MacError::PermissionDenied>() != nullptr) return std::unexpected(written.error());

  base::log::get("mac")->warn("ScreenCaptureKit capture failed; falling back to CGWindowListCreateImage: {}",
                              written.error().message());
  const auto shown = system.window_list_image(target.window_id);
  if (!shown) return std::unexpected(MacError::Unavailable{std::string(kGone)});
  // Uses the same path again if the first write was what failed; a failure here is final.
  TRY(write_png(*shown, path));
  return WindowCapture{.scale = scale, .width = shown->width, .height = shown->height, .fallback = true};
}

}  // namespace mac::capture
