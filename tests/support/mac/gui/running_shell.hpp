#pragma once
// An application of the shell running in the test process, on the GUI thread: configured by the test,
// started, and ended (with its windows) when dropped. Its pages are the fixture front end's (front_end/),
// served under a scheme of the kit's own, unless a test configures otherwise.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mac/gui/application.hpp"

namespace test_support::mac::gui {

class RunningShell {
 public:
  // `configure` runs on the GUI thread before the application runs; the constructor returns once the
  // application's set-up step, `setup`, has run.
  explicit RunningShell(std::function<void(::mac::gui::Application&)> configure,
                        std::function<void(::mac::gui::Application&)> setup = {});
  ~RunningShell();
  RunningShell(const RunningShell&) = delete;
  RunningShell& operator=(const RunningShell&) = delete;

  // Jobs for the application on the GUI thread, waited for.
  void with(std::function<void(::mac::gui::Application&)> job);
  std::string window_url(const std::string& label);

  // The page's result of `script` as text (JSON.stringify it when it is not one).
  std::string evaluate(const std::string& label, const std::string& script);
  // Waits until the page's title satisfies `wanted`; the title it had last.
  std::string wait_for_title(const std::string& label, std::function<bool(const std::string&)> wanted,
                             std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string wait_for_title(const std::string& label, const std::string& title) {
    return wait_for_title(label, [title](const std::string& now) { return now == title; });
  }
  // The same for the address the web view shows.
  std::string wait_for_url(const std::string& label, const std::string& url,
                           std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The window's X id.
  unsigned long x_window(const std::string& label);
  // Ends the application; its exit status.
  int exit();

 private:
  std::string wait_for(const std::string& label, const char* property, std::function<bool(const std::string&)> wanted,
                       std::chrono::milliseconds limit);

  std::unique_ptr<::mac::gui::Application> application_;
  std::future<int> status_;
  bool ended_ = false;
};

inline constexpr ::mac::gui::Rgba kFixtureBackground{0x20, 0x40, 0x60, 255};

// The application the shell runs as: its name, version and identifier.
::mac::gui::AppInfo fixture_app();

// The fixture front end's pages, under fixture_url(page).
inline constexpr std::string_view kFixtureScheme = "fixture";
inline constexpr std::string_view kFixtureOrigin = "fixture://localhost";
::mac::gui::SchemeHandler fixture_pages();

// The fixture front end served under its scheme, and granted to window "main" and the windows whose label
// begins with "hud-", as the desktop grants its own; window "main" shows `page` of it, below the
// application's menu bar.
void serve_fixture(::mac::gui::Application& application, const std::string& page = "index.html");
::mac::gui::WindowOptions fixture_window(const std::string& label, const std::string& url);
std::string fixture_url(const std::string& page);

}  // namespace test_support::mac::gui
