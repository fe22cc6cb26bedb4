#pragma once
// A window system of the test's making, for the rules that run over any system: the windows it lists,
// snapshots and screenshots that come at once, never, or as a failure, a fallback picture, windows
// for focusing, and refused raises. Every call is recorded as one line.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mac/window_system.hpp"

namespace test_support::mac {

class FakeWindowSystem : public ::mac::WindowSystem {
 public:
  // Settings; change them before the calls they are for.
  bool screen_access = true;
  bool grants_screen_access_when_asked = false;
  bool trusted = true;
  std::vector<::mac::ListedWindow> listed;
  std::vector<::mac::ContentWindow> content;
  bool content_never_comes = false;
  std::optional<::mac::MacError> content_failure;
  double scale = 0;  // 0: the system names none
  bool screenshot_never_comes = false;
  std::optional<::mac::MacError> screenshot_failure;
  std::uint32_t colour = 0x336699;  // the screenshot's one colour
  std::optional<::mac::Image> shown;  // the fallback picture; none: none
  std::map<std::int32_t, std::vector<::mac::AccessibleWindow>> accessible;
  bool refuses_raise = false;

  // "screen access?", "ask screen access", "trusted?", "ask trust", "window list", "content <on
  // screen only> <without desktop>", "screenshot <id> <w>x<h>", "fallback <id>", "windows of <pid>",
  // "raise <element>", "activate <pid>".
  std::vector<std::string> calls() const;
  bool called(const std::string& call) const;

  bool screen_capture_access() override;
  bool request_screen_capture_access() override;
  bool accessibility_trusted() override;
  bool request_accessibility_trust() override;
  std::vector<::mac::ListedWindow> window_list() override;
  void shareable_content(::mac::ContentOptions options,
                         ::mac::Completion<std::vector<::mac::ContentWindow>> done) override;
  double pixel_scale(const ::mac::ContentWindow& window) override;
  void screenshot(const ::mac::ContentWindow& window, std::uint32_t width, std::uint32_t height,
                  ::mac::Completion<::mac::Image> done) override;
  std::optional<::mac::Image> window_list_image(std::uint32_t window_id) override;
  std::optional<std::vector<::mac::AccessibleWindow>> accessible_windows(std::int32_t pid) override;
  bool raise(const ::mac::AccessibleWindow& window) override;
  void activate_application(std::int32_t pid) override;

  // A picture of one colour.
  static ::mac::Image filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour);

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  // Completions that never come are kept, as a system would keep them.
  std::vector<::mac::Completion<std::vector<::mac::ContentWindow>>> waiting_content_;
  std::vector<::mac::Completion<::mac::Image>> waiting_screenshots_;
};

}  // namespace test_support::mac
