/*
 * Checks the bridge that polls the service for chats to open and shows them in the main window.
 * The tests script the poll's answers, open a back end with a very short period and wait on the
 * server's poll count to know how far the bridge has come. The application's log then tells what
 * reached the window, and a count that stands still tells that polling has ended.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/desktop/chat_switch.hpp"
#include "tests/app/desktop/backend_fixture.hpp"
#include "tests/support/base/eventually.hpp"

namespace desktop_test {
namespace {

using test_support::desktop::json_answer;

// Keeps the quiet request limit but polls every 10 milliseconds, so a test sees several polls in a
// short time.
app::desktop::Timings fast() {
  auto timings = BackendFixture::quiet();
  timings.poll = std::chrono::milliseconds(10);
  return timings;
}

using BridgeTest = BackendFixture;

// Quotes and backslashes in the id are escaped, so they cannot end the string inside the script:
// b"c\d is written as "b\"c\\d".
TEST(ChatSwitchScript, IdIsAJsonStringLiteral) {
  EXPECT_EQ(app::desktop::backend::chat_switch_script("b\"c\\d"),
            "(() => { const u = new URL(window.location.href); u.searchParams.set('session', \"b\\\"c\\\\d\"); "
            "window.location.replace(u.href); })();");
}

TEST_F(BridgeTest, EachRequestedChatIsShownInOrder) {
  app_->set_main_window(true);
  // The first poll fails, the second names two chats and later ones are empty. Each chat makes
  // four log lines, which gives the eight waited for below.
  server_->script("GET", "open-requests", {json_answer(500, "{}"), json_answer(200, R"(["a","b\"c"])"), json_answer(200, "[]")});
  auto backend = open(fast());
  ASSERT_TRUE(backend) << backend.error();
  ASSERT_TRUE(app_->wait_for_lines(8));
  using app::desktop::backend::chat_switch_script;
  const std::vector<std::string> expected = {
      "eval main " + chat_switch_script("a"), "unminimize main", "show main", "focus main",
      "eval main " + chat_switch_script("b\"c"), "unminimize main", "show main", "focus main"};
  // The failed poll before them was dropped without a trace.
  ASSERT_TRUE(test_support::eventually([&] { return server_->count("open-requests") >= 5; }));
  EXPECT_EQ(app_->log(), expected);
  (*backend)->stop();
}

TEST_F(BridgeTest, WithoutAMainWindowRequestsAreTakenAndLost) {
  server_->script("GET", "open-requests", {json_answer(200, R"(["a"])"), json_answer(200, "[]")});
  auto backend = open(fast());
  ASSERT_TRUE(backend) << backend.error();
  // The first answer, the one naming a chat, is long spent by the third poll, so the window that
  // appears afterwards gets nothing.
  ASSERT_TRUE(test_support::eventually([&] { return server_->count("open-requests") >= 3; }));
  app_->set_main_window(true);
  EXPECT_TRUE(app_->log().empty());
  (*backend)->stop();
}

// Polls that arrive within a few periods once the bridge should have ended.
std::size_t polls_after_end(test_support::desktop::FakeAdminServer& server) {
  // Long enough for one poll already on its way to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto settled = server.count("open-requests");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // With fast timings, 100 milliseconds span about ten periods, so a bridge still running would
  // raise the count.
  return server.count("open-requests") - settled;
}

TEST_F(BridgeTest, StopEndsThePolling) {
  server_->script("GET", "open-requests", {json_answer(200, "[]")});
  auto backend = open(fast());
  ASSERT_TRUE(backend) << backend.error();
  ASSERT_TRUE(test_support::eventually([&] { return server_->count("open-requests") >= 2; }));
  (*backend)->stop();
  EXPECT_EQ(polls_after_end(*server_), 0U);
}

TEST_F(BridgeTest, PollingEndsWithTheLastReference) {
  server_->script("GET", "open-requests", {json_answer(200, "[]")});
  auto backend = open(fast());
  ASSERT_TRUE(backend) << backend.error();
  ASSERT_TRUE(test_support::eventually([&] { return server_->count("open-requests") >= 2; }));
  // The fixture keeps only a weak pointer, so this drops the last reference the test holds; a
  // bridge that owned its back end would go on polling.
  backend->reset();
  EXPECT_EQ(polls_after_end(*server_), 0U);
}

}  // namespace
}  // namespace desktop_test
