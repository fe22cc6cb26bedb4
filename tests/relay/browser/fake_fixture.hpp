#pragma once
// A browser service over a temp folder whose connected browser is a fake DevTools endpoint, found the
// way a browser left running is found, with every announcement recorded and short waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/browser/service.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/patience.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/browser_keeper.hpp"
#include "tests/support/relay/fake_browser.hpp"
#include "tests/support/relay/fake_devtools.hpp"

namespace browser_test {

using namespace std::chrono_literals;

struct Announcement {
  std::string chat;
  nlohmann::json value;
};

inline relay::browser::Timings short_timings() {
  relay::browser::Timings timings;
  // The waits for the stand-in's answers grow with the kit's patience.
  timings.cdp.answer = test_support::patient(5s);
  timings.navigate = 300ms;
  timings.new_tab_look = 10ms;
  timings.nudge = 200ms;
  timings.devtools_ready = test_support::patient(1s);
  timings.version_probe = test_support::patient(1s);
  timings.unkept = {.answer = 100ms, .checks = 10, .pause = 10ms};
  return timings;
}

class FakeBrowserTest : public ::testing::Test {
 protected:
  FakeBrowserTest() {
    relay::browser::BrowserSettings settings{short_timings(), relay::browser::SearchEnvironment{},
                                             test_support::browser_keeper_program()};
    service = relay::browser::BrowserService::create(
        temp / "browser", kRelayPort,
        [this](const std::string& chat, nlohmann::json value) {
          std::lock_guard held(lock);
          announcements.push_back({chat, std::move(value)});
        },
        settings);
  }
  // The connections end, and with them the event tasks, before the runtime stops: a task still waiting
  // for an event then would keep its own connection alive and never be freed.
  ~FakeBrowserTest() override {
    devtools.disconnect();
    for (const auto& each : adopted) EXPECT_TRUE(test_support::eventually([&] { return each->cdp->closed(); }));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }

  // Adopts the fake with these saved pages.
  void adopt(const relay::browser::Saved& saved = {}) {
    chrome = test_support::adopt_fake_browser(*service, devtools, runtime.executor(), saved);
    if (chrome) adopted.push_back(chrome);
  }

  std::shared_ptr<relay::browser::Page> attach(const std::string& chat, relay::browser::SavedPage saved) {
    auto page = run(service->attach_page(chrome, chat, std::move(saved)));
    if (!page) ADD_FAILURE() << page.error().message;
    return page ? *page : nullptr;
  }

  static relay::browser::SavedPage saved_page(const std::string& name) {
    return {.context_id = "ctx-" + name, .target_id = "target-" + name, .preset = {}, .downloads = ""};
  }

  std::vector<Announcement> taken() {
    std::lock_guard held(lock);
    return std::exchange(announcements, {});
  }

  static constexpr std::uint16_t kRelayPort = 43121;
  test_support::TempDir temp;
  test_support::FakeDevtools devtools;
  std::mutex lock;
  std::vector<Announcement> announcements;  // under lock
  // Before the service, so that it goes after it and before what the service's tasks use: the tasks
  // end with the runtime, and pages, which hold the runtime's strands, must go while it still exists.
  base::async::Runtime runtime{2};
  std::shared_ptr<relay::browser::BrowserService> service;
  std::shared_ptr<relay::browser::Chrome> chrome;
  std::vector<std::shared_ptr<relay::browser::Chrome>> adopted;  // every browser adopt() found
};

}  // namespace browser_test
