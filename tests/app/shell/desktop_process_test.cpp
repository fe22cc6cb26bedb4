// The desktop role of the real executable under the test's X server, with a separate support base: its
// window as other clients of the display see it, the fatal screen, and what its exit leaves running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/process/child.hpp"
#include "tests/support/app/service_home.hpp"
#include "tests/support/base/environment.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/mac/gui/x_display.hpp"

namespace shell_test {
namespace {

using test_support::mac::gui::Image;
using test_support::mac::gui::XDisplay;
using namespace std::chrono_literals;

constexpr const char* kClass = "io.pelorin.sh";

bool near(std::uint32_t pixel, std::uint32_t colour) {
  for (int shift : {0, 8, 16}) {
    const int a = int((pixel >> shift) & 0xff);
    const int b = int((colour >> shift) & 0xff);
    if (std::abs(a - b) > 2) return false;
  }
  return true;
}

// The desktop loads its toolkit with the dynamic loader at run time, and this toolchain's leak checker
// misreads the thread-local storage of such libraries and crashes at exit. The desktop's code is
// leak-checked where the shell suites run it in their own process; here it runs with the check off.
base::env::Environment without_leak_check(base::env::Environment environment) {
  std::string options = "detect_leaks=0";
  for (const auto& [name, value] : environment) {
    if (name == "ASAN_OPTIONS" && !value.empty()) options = value + ":detect_leaks=0";
  }
  return test_support::with_variables(std::move(environment), {{"ASAN_OPTIONS", options}}, {"ASAN_OPTIONS"});
}

class DesktopProcess : public ::testing::Test {
 protected:
  ~DesktopProcess() override {
    if (desktop_) desktop_->kill_and_reap();
    if (home_.healthy()) home_.run_role("--service-stop");
  }

  void start_desktop() {
    base::process::Command command;
    command.program = test_app::product_executable();
    command.environment = without_leak_check(home_.environment());
    command.stdout_stream = base::process::Redirect::append_file(log_);
    command.stderr_stream = base::process::Redirect::append_file(log_);
    auto child = base::process::spawn(command);
    if (!child) throw std::runtime_error("cannot start the desktop");
    desktop_ = std::move(*child);
  }

  // Waits for the desktop to end, a minute at most; its status.
  std::optional<base::process::ExitStatus> wait_for_exit() {
    pollfd ended{.fd = desktop_->exit_descriptor(), .events = POLLIN, .revents = 0};
    if (::poll(&ended, 1, 60'000) <= 0) return std::nullopt;
    return desktop_->wait();
  }

  std::string log() const { return test_support::read_text(log_); }

  test_app::ServiceHome home_;
  std::filesystem::path log_ = home_.support().parent_path().parent_path() / "desktop.log";
  std::optional<base::process::Child> desktop_;
  XDisplay display_;
};

TEST_F(DesktopProcess, OpensItsWindowOnTheEmbeddedPageAndItsExitLeavesTheServiceRunning) {
  start_desktop();
  const auto window = display_.wait_for_window(kClass, 60s);
  ASSERT_TRUE(window) << log();
  EXPECT_EQ(display_.mapped_windows(kClass).size(), 1u);
  EXPECT_EQ(display_.text(*window, "WM_NAME"), "pelorin sh");
  EXPECT_EQ(display_.strings(*window, "WM_CLASS"), (std::vector<std::string>{kClass, kClass}));
  EXPECT_EQ(display_.cardinal(*window, "_NET_WM_PID"), desktop_->pid());
  const auto frame = display_.geometry(*window);
  EXPECT_EQ(frame.width, 1240);
  EXPECT_EQ(frame.height, 800);
  EXPECT_EQ(display_.minimum_size(*window), (std::pair{760, 560}));

  // The stand-in page: a light card in the middle of the window's dark colour.
  const auto shown = display_.wait_for_image(*window, [](const Image& image) {
    return near(image.pixel(image.width / 2, image.height / 2), 0xf7f6f2) &&
           near(image.pixel(image.width - 5, image.height - 5), 0x0b0c0e);
  }, 60s);
  EXPECT_TRUE(shown) << log();

  // The close waits behind the set-up step on the main thread, which has started the service by then.
  display_.request_close(*window);
  const auto status = wait_for_exit();
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(status->success()) << log();
  desktop_.reset();
  EXPECT_TRUE(home_.healthy()) << "the coding service keeps running";
}

TEST_F(DesktopProcess, WhenTheServiceCannotStartTheWindowShowsTheFatalScreen) {
  // Another process owns the support folder: the service that the desktop starts gives up at once.
  std::filesystem::create_directories(home_.support());
  const int lock = ::open((home_.support() / "code-service.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  start_desktop();
  const auto window = display_.wait_for_window(kClass, 60s);
  ASSERT_TRUE(window) << log();
  // The fatal page's light background fills the window around its text.
  const auto shown = display_.wait_for_image(*window, [](const Image& image) {
    return near(image.pixel(5, image.height - 5), 0xf7f6f2) && near(image.pixel(image.width - 5, 40), 0xf7f6f2);
  }, 90s);
  EXPECT_TRUE(shown) << log();
  EXPECT_NE(log().find("pelorin sh cannot start: "), std::string::npos) << log();

  display_.request_close(*window);
  const auto status = wait_for_exit();
  ::close(lock);
  ASSERT_TRUE(status) << log();
  EXPECT_TRUE(status->success()) << log();
  desktop_.reset();
  EXPECT_FALSE(home_.healthy());
}

}  // namespace
}  // namespace shell_test
