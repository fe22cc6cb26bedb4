/*
 * Answers window system requests from public fields that the test sets, and logs them, the pixel
 * scale aside, before answering. Asynchronous requests either call their completion at once on the
 * caller's thread or store it uncalled. The mutex covers the log and the stored completions but
 * not the settings, so these must not change while another thread is calling.
 */
#include "tests/support/mac/fake_window_system.hpp"

#include <algorithm>

namespace test_support::mac {

void FakeWindowSystem::record(std::string call) {
  std::lock_guard hold(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeWindowSystem::calls() const {
  std::lock_guard hold(mutex_);
  // The copy is made under the lock, so the caller can walk it while other threads record.
  return calls_;
}

bool FakeWindowSystem::called(const std::string& call) const {
  std::lock_guard hold(mutex_);
  // Whole lines are compared: "raise" does not find "raise 7".
  return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

bool FakeWindowSystem::screen_capture_access() {
  record("screen access?");
  return screen_access;
}

bool FakeWindowSystem::request_screen_capture_access() {
  record("ask screen access");
  // The grant lasts: later calls of screen_capture_access() see it too.
  if (grants_screen_access_when_asked) screen_access = true;
  return screen_access;
}

bool FakeWindowSystem::accessibility_trusted() {
  record("trusted?");
  return trusted;
}

bool FakeWindowSystem::request_accessibility_trust() {
  record("ask trust");
  // Asking changes nothing here, unlike the screen request; the answer is the current setting.
  return trusted;
}

std::vector<::mac::ListedWindow> FakeWindowSystem::window_list() {
  record("window list");
  return listed;
}

void FakeWindowSystem::shareable_content(::mac::ContentOptions options,
                                         ::mac::Completion<std::vector<::mac::ContentWindow>> done) {
  record(std::string("content ") + (options.on_screen_only ? "on-screen" : "all") + " " +
         (options.exclude_desktop_windows ? "without-desktop" : "with-desktop"));
  // Tested first, so it wins over a failure that is also set.
  if (content_never_comes) {
    std::lock_guard hold(mutex_);
    waiting_content_.push_back(std::move(done));
    return;
  }
  if (content_failure) return done(std::unexpected(*content_failure));
  // No lock is held here, so the completion may call back into this object, whose record() takes
  // the same non-recursive mutex.
  done(content);
}

double FakeWindowSystem::pixel_scale(const ::mac::ContentWindow&) { return scale; }

void FakeWindowSystem::screenshot(const ::mac::ContentWindow& window, std::uint32_t width, std::uint32_t height,
                                  ::mac::Completion<::mac::Image> done) {
  record("screenshot " + std::to_string(window.window_id) + " " + std::to_string(width) + "x" +
         std::to_string(height));
  if (screenshot_never_comes) {
    std::lock_guard hold(mutex_);
    waiting_screenshots_.push_back(std::move(done));
    return;
  }
  if (screenshot_failure) return done(std::unexpected(*screenshot_failure));
  // The picture has exactly the requested size, while the fallback gives `shown` whatever size was
  // asked for.
  done(filled(width, height, colour));
}

std::optional<::mac::Image> FakeWindowSystem::window_list_image(std::uint32_t window_id) {
  record("fallback " + std::to_string(window_id));
  return shown;
}

std::optional<std::vector<::mac::AccessibleWindow>> FakeWindowSystem::accessible_windows(std::int32_t pid) {
  record("windows of " + std::to_string(pid));
  const auto found = accessible.find(pid);
  // A pid missing from the map gives nullopt, one mapped to an empty vector gives an empty list,
  // so both outcomes can be tested.
  if (found == accessible.end()) return std::nullopt;
  return found->second;
}

bool FakeWindowSystem::raise(const ::mac::AccessibleWindow& window) {
  record("raise " + std::to_string(window.element));
  return !refuses_raise;
}

void FakeWindowSystem::activate_application(std::int32_t pid) { record("activate " + std::to_string(pid)); }

::mac::Image FakeWindowSystem::filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  ::mac::Image image{width, height, {}};
  // Widening the width before multiplying keeps the product out of 32-bit arithmetic, where 65536
  // x 65536 would wrap to 0.
  image.rgb.reserve(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    // Bytes go in as red, green, blue: 0x336699 gives 0x33, 0x66, 0x99, the casts dropping the
    // higher bits.
    image.rgb.push_back(static_cast<std::uint8_t>(colour >> 16));
    image.rgb.push_back(static_cast<std::uint8_t>(colour >> 8));
    image.rgb.push_back(static_cast<std::uint8_t>(colour));
  }
  return image;
}

}  // namespace test_support::mac
