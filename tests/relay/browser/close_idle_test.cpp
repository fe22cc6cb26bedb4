// The idle clean-up over a fake browser with short limits: idle pages go unless watched, and a browser
// left without pages is closed, signalled only when it outlives the wait, and forgotten on disk.
#include <filesystem>

#include "base/async/task.hpp"
#include "relay/browser/close_idle.hpp"
#include "tests/relay/browser/fake_fixture.hpp"
#include "tests/support/relay/signal_holder.hpp"

namespace {

using browser_test::FakeBrowserTest;
using namespace std::chrono_literals;
using nlohmann::json;

class CloseIdle : public FakeBrowserTest {
 protected:
  // The fake's process: a holder of SIGTERM that names the profile, as the browser does.
  void adopt_with(std::vector<std::string> chats) {
    relay::browser::Saved saved;
    saved.pid = static_cast<std::uint32_t>(process.pid());
    for (const auto& chat : chats) saved.pages[chat] = saved_page(chat);
    adopt(saved);
  }

  base::async::TaskHandle start(std::chrono::milliseconds page_idle, std::chrono::milliseconds browser_idle) {
    relay::browser::IdleTimings timings{.period = 10ms,
                                        .page_idle = page_idle,
                                        .browser_idle = browser_idle,
                                        .closing = {.answer = 300ms, .checks = 20, .pause = 10ms}};
    return base::async::spawn(runtime.executor(), relay::browser::close_idle(service, timings));
  }

  test_support::SignalHolder process{{"--user-data-dir=" + (temp / "browser/profile").string()}};
};

TEST_F(CloseIdle, AnIdlePageIsClosedAndAnnouncedWhileAWatchedOneStays) {
  adopt_with({"watched", "idle"});
  const auto watched = service->page("watched");
  ASSERT_TRUE(watched && service->page("idle"));
  watched->viewers = 1;
  taken();

  auto task = start(0ms, 1h);
  EXPECT_TRUE(test_support::eventually([&] { return service->page("idle") == nullptr; }));
  EXPECT_EQ(devtools.wait_for("Target.disposeBrowserContext").front()["params"], json({{"browserContextId", "ctx-idle"}}));
  const auto gone = taken();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].chat, "idle");
  EXPECT_EQ(gone[0].value["page"], nullptr);

  // A page set up later goes at a later tick; the watched one is still there after it.
  devtools.add_target("target-later", "ctx-later");
  ASSERT_TRUE(attach("later", saved_page("later")));
  EXPECT_TRUE(test_support::eventually([&] { return service->page("later") == nullptr; }));
  EXPECT_EQ(service->page("watched"), watched);
  EXPECT_FALSE(watched->closed.get());
  EXPECT_NE(service->connected(), nullptr) << "a browser with a page stays";
}

TEST_F(CloseIdle, ABrowserWithoutPagesIsClosedSignalledOnlyWhenItStaysAndForgotten) {
  for (const bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "exits when asked" : "ignores Browser.close");
    if (exits) {
      devtools.answer("Browser.close", [this](const json&) {
        devtools.disconnect();
        return std::optional<json>();
      });
    } else {
      devtools.silence("Browser.close");
    }
    const auto closes = devtools.commands("Browser.close").size();
    adopt_with({"chat"});
    auto task = start(0ms, 0ms);
    // The saved state goes last.
    EXPECT_TRUE(test_support::eventually([&] { return !std::filesystem::exists(service->folder() / "state.json"); }));
    EXPECT_EQ(service->connected(), nullptr);
    EXPECT_EQ(devtools.commands("Browser.close").size(), closes + 1);
    EXPECT_EQ(process.sigterm_pending(), !exits);
    EXPECT_EQ(service->status("chat")["running"], false);
  }
}

}  // namespace
