/*
 * Follows an installed back end from opening to its end: what it registers with the native pieces,
 * which events it passes to the page, and how it stops. Fakes for the panels, hot keys and window
 * corner record what was done to them, and the recording application logs what the page and window
 * were told. The later tests cover the stop that asks the service to restart, which ends at once,
 * when the socket goes, or at a time limit.
 */
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.hpp"
#include "tests/app/desktop/backend_fixture.hpp"
#include "tests/support/base/eventually.hpp"

namespace desktop_test {
namespace {

using test_support::desktop::json_answer;

using InstallationTest = BackendFixture;

// The desktop logger's warnings while the capture lives.
class LogCapture {
 public:
  // The ring keeps the last 32 messages, and the pattern leaves just the message text, so lines
  // can be compared without time or level.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)) {
    sink_->set_pattern("%v");
    base::log::get("desktop")->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = base::log::get("desktop")->sinks();
    // The logger lives on after the test, so this capture's own sink is found by pointer and taken
    // out again.
    std::erase(sinks, sink_);
  }
  // Formatted messages end with a line break, which is cut off so that a whole line can be matched
  // exactly.
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(InstallationTest, InstallsTheNativePiecesAndKeepsTheRelayPort) {
  auto backend = open();
  ASSERT_TRUE(backend) << backend.error();
  // The port is the one in the fixture's bootstrap record.
  EXPECT_EQ((*backend)->relay_port(), 4321);
  EXPECT_TRUE(native_.hud->has_handler());
  EXPECT_TRUE(native_.hot_keys->registered());
  EXPECT_EQ(native_.corner->radii(), std::vector<double>{10.0});

  (*backend)->stop();
  EXPECT_FALSE(native_.hud->has_handler());
  EXPECT_FALSE(native_.hot_keys->registered());
  EXPECT_EQ(native_.hot_keys->unregistrations(), 1);
  // The handler was emptied before the panels closed, so closing told the page nothing.
  EXPECT_EQ(native_.hud->closes(), 1);
  EXPECT_TRUE(app_->log().empty());

  (*backend)->stop();
  // A second stop finds no hot key left to unregister, so that count stays at one, while the
  // panels are told to close again and reach two.
  EXPECT_EQ(native_.hot_keys->unregistrations(), 1);
  EXPECT_EQ(native_.hud->closes(), 2);
}

TEST_F(InstallationTest, HotKeyOwnedByAnotherAppIsOnlyAWarning) {
  LogCapture log;
  // The refusal has to be set up before opening, since that is when the hot key is registered.
  native_.hot_keys->taken_by_another_app();
  auto backend = open();
  ASSERT_TRUE(backend) << backend.error();
  EXPECT_FALSE(native_.hot_keys->registered());
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "window shortcut unavailable: Control-Option-W is already used by another app (-9878)"),
            lines.end());
  (*backend)->stop();
  // A key that was never registered must not be unregistered on stop.
  EXPECT_EQ(native_.hot_keys->unregistrations(), 0);
}

TEST_F(InstallationTest, FailedBootstrapFailsTheInstallation) {
  // This replaces the good answer scripted by the fixture's constructor. The service's own text
  // becomes the error, and the hot key stays unregistered.
  server_->script("GET", "bootstrap", {json_answer(503, R"({"error":"relay is starting"})")});
  auto backend = open();
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error(), "relay is starting");
  EXPECT_FALSE(native_.hot_keys->registered());
}

TEST_F(InstallationTest, EventsReachThePageAndTheHotKeyBringsTheWindowForward) {
  auto backend = open();
  ASSERT_TRUE(backend) << backend.error();
  native_.hud->report("hud:1", true);
  native_.hud->report("hud:1", false);
  // There is no main window yet, so this press only emits its event; the next one also brings the
  // window forward with three more lines. Two panel events, two presses and those three make
  // seven.
  native_.hot_keys->press(77);
  app_->set_main_window(true);
  native_.hot_keys->press(78);
  EXPECT_EQ(app_->log(), (std::vector<std::string>{
                             R"(emit pelorin:hud-changed {"key":"hud:1","open":true})",
                             R"(emit pelorin:hud-changed {"key":"hud:1","open":false})",
                             "emit pelorin:window-hotkey 77",
                             "emit pelorin:window-hotkey 78",
                             "unminimize main",
                             "show main",
                             "focus main",
                         }));
  (*backend)->stop();
  native_.hud->report("hud:1", true);
  native_.hot_keys->press(79);
  // After the stop neither a panel report nor a hot key press adds a line, so the log stays at
  // seven.
  EXPECT_EQ(app_->log().size(), 7U);
}

TEST_F(InstallationTest, RestartWithAFailedRequestStopsAtOnce) {
  LogCapture log;
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  // A failed request means no restart is coming, so there is nothing to wait for: the reason is
  // logged and the panels close.
  server_->script("POST", "service/restart", {json_answer(500, R"({"error":"busy"})")});
  backend->stop_keeping_agents();
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "service restart request failed: busy"), lines.end());
  EXPECT_EQ(native_.hud->closes(), 1);
  EXPECT_EQ(server_->requests().back().body, "{}");
}

TEST_F(InstallationTest, RestartWaitEndsWhenTheSocketIsGone) {
  auto timings = quiet();
  timings.restart_wait = std::chrono::seconds(60);
  timings.probe = std::chrono::milliseconds(5);
  auto backend = open(timings);
  ASSERT_TRUE(backend) << backend.error();
  server_->script("POST", "service/restart", {json_answer(200, "{}")});
  // The call blocks while it waits for the service to go, so it runs on its own thread and the
  // test can take the server away meanwhile.
  std::thread restart([&] { (*backend)->stop_keeping_agents(); });
  // The server must have the request before it disappears; otherwise the request itself would fail
  // and the wait would never start.
  EXPECT_TRUE(test_support::eventually([&] { return server_->count("service/restart") != 0; }));
  server_.reset();
  std::filesystem::remove(socket());
  // Well within the restart wait: the join would take a minute otherwise.
  const auto started = std::chrono::steady_clock::now();
  restart.join();
  // Half of the 60 second wait separates an early end from a timeout and leaves ample room for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(native_.hud->closes(), 1);
}

TEST_F(InstallationTest, ServiceThatStillListensIsWaitedForUntilTheLimit) {
  auto timings = quiet();
  timings.restart_wait = std::chrono::milliseconds(300);
  timings.probe = std::chrono::milliseconds(5);
  auto backend = open(timings);
  ASSERT_TRUE(backend) << backend.error();
  server_->script("POST", "service/restart", {json_answer(200, "{}")});
  const auto started = std::chrono::steady_clock::now();
  (*backend)->stop_keeping_agents();
  // The server keeps listening, so the full 300 milliseconds must pass. Only the lower bound is
  // checked, as a busy machine may take longer, and the panels are closed even though the service
  // never went.
  EXPECT_GE(std::chrono::steady_clock::now() - started, timings.restart_wait);
  EXPECT_EQ(native_.hud->closes(), 1);
}

}  // namespace
}  // namespace desktop_test
