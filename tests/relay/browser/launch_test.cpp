// Launching without a real browser: nothing to adopt, nothing installed, and a "browser" that never
// answers on its DevTools pipe, whose version probe may hang too.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/listener.hpp"
#include "relay/browser/service.hpp"
#include "tests/relay/browser/fake_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/processes.hpp"
#include "tests/support/relay/browser_keeper.hpp"
#include "tests/support/relay/signal_holder.hpp"

namespace {

namespace fs = std::filesystem;
using browser_test::short_timings;

class Launch : public ::testing::Test {
 protected:
  ~Launch() override { EXPECT_TRUE(test_support::kill_processes_naming(temp.path().string())); }

  std::shared_ptr<relay::browser::BrowserService> service(std::optional<fs::path> browser) {
    relay::browser::SearchEnvironment search;
    if (browser) search.browser_path = browser->string();
    return relay::browser::BrowserService::create(temp / "support/browser", 43121, nullptr,
                                                  {short_timings(), search, test_support::browser_keeper_program()});
  }

  // A browser that prints its version (or, when `version_hangs`, never ends that run either) and
  // otherwise only holds SIGTERM pending.
  fs::path fake_browser(bool version_hangs) {
    const auto version = version_hangs ? "exec '" + test_support::signal_holder_program().string() + "' '" +
                                             (temp / "probe.pid").string() + "'"
                                       : std::string("echo 'Fake Browser 120.0.6099.1'; exit 0");
    const auto script = temp / "fake-browser";
    test_support::write_text(script,
                             "#!/bin/sh\n"
                             "case \"$1\" in --version) " +
                                 version + ";; esac\n" + "exec '" + test_support::signal_holder_program().string() +
                                 "' '" + (temp / "browser.pid").string() + "' \"$@\"\n",
                             0755);
    return script;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }

  test_support::TempDir temp;
  base::async::Runtime runtime{2};
};

TEST_F(Launch, WithoutAKeeperNothingIsAdoptedAndOnlyALaunchMayStartOne) {
  const auto browser = service(std::nullopt);
  auto adopted = run(browser->launch(false));
  ASSERT_TRUE(adopted.has_value()) << adopted.error().message;
  EXPECT_EQ(*adopted, nullptr);
  EXPECT_FALSE(fs::exists(browser->profile())) << "nothing was prepared for a browser";

  // The socket of a keeper that is gone adopts nothing either.
  fs::create_directories(browser->folder());
  auto listener = base::http::Listener::bind_unix(browser->keeper_socket());
  ASSERT_TRUE(listener);
  listener->release();
  EXPECT_EQ(*run(browser->launch(false)), nullptr);

  EXPECT_EQ(run(browser->launch(true)).error().message,
            "No Chrome, Chromium, Edge or Brave was found on this Mac. Install Google Chrome to use the browser.");
  EXPECT_EQ(browser->connected(), nullptr);
}

TEST_F(Launch, ABrowserThatNeverAnswersOnItsPipeIsSentSigtermAndTheLaunchFails) {
  const auto program = fake_browser(false);
  const auto browser = service(program);
  EXPECT_EQ(run(browser->launch(true)).error().message, "the browser started but did not open its DevTools port");
  EXPECT_EQ(test_support::mode_of(browser->profile()), 0700);
  EXPECT_EQ(test_support::mode_of(browser->folder()), 0700);

  const auto pid = std::stoi(test_support::read_text(temp / "browser.pid"));
  EXPECT_EQ(test_support::sigterm_pending(pid), true);
  EXPECT_NE(::getpgid(pid), ::getpgid(0)) << "the browser is in its keeper's process group, not the relay's";
  for (const char* descriptor : {"3", "4"}) {
    EXPECT_TRUE(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + descriptor).string().starts_with("pipe:"))
        << "descriptor " << descriptor << " is the browser's DevTools pipe";
  }
  auto arguments = test_support::read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> seen;
  for (std::size_t start = 0; start < arguments.size();) {
    const auto end = arguments.find('\0', start);
    seen.push_back(arguments.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> expected = {test_support::signal_holder_program().string(),
                                       (temp / "browser.pid").string(),
                                       "--headless=new",
                                       "--remote-debugging-pipe",
                                       "--user-data-dir=" + browser->profile().string(),
                                       "--no-first-run",
                                       "--no-default-browser-check",
                                       "--disable-backgrounding-occluded-windows",
                                       "--disable-renderer-backgrounding",
                                       "--disable-background-timer-throttling",
                                       "--disable-background-networking",
                                       "--disable-sync",
                                       "--hide-crash-restore-bubble",
                                       "--password-store=basic",
                                       "--use-mock-keychain",
                                       "--user-agent=Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                       "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
                                       "about:blank"};
  if (::geteuid() == 0) expected.emplace_back("--no-sandbox");
  EXPECT_EQ(seen, expected);
}

// A browser an earlier version started on a TCP port, or one whose keeper was killed, is out of reach
// and holds the profile: a new browser would hand itself over to it and end. It is stopped whenever no
// keeper answers for it, at the relay's start too. Only a process of this user that names the profile
// counts as one.
TEST_F(Launch, ABrowserThatNoKeeperServesIsStopped) {
  const auto browser = service(fake_browser(false));
  test_support::SignalHolder left{{"--user-data-dir=" + browser->profile().string()}};
  test_support::SignalHolder unrelated;
  const auto save = [&](const test_support::SignalHolder& process) {
    relay::browser::Saved state;
    state.pid = static_cast<std::uint32_t>(process.pid());
    test_support::write_text(browser->folder() / "state.json", relay::browser::write_saved(state), 0600);
  };
  save(unrelated);
  EXPECT_FALSE(run(browser->launch(true)).has_value());
  EXPECT_EQ(unrelated.sigterm_pending(), false);
  save(left);
  EXPECT_EQ(*run(browser->launch(false)), nullptr);
  EXPECT_EQ(left.sigterm_pending(), true);
}

// The version probe that does not end is killed and reaped at its limit, and the browser starts without
// a user agent of its own.
TEST_F(Launch, AHangingVersionProbeIsKilledAndTheLaunchGoesOn) {
  const auto program = fake_browser(true);
  const auto browser = service(program);
  EXPECT_EQ(run(browser->launch(true)).error().message, "the browser started but did not open its DevTools port");
  EXPECT_TRUE(fs::exists(temp / "probe.pid")) << "the probe ran";
  EXPECT_EQ(test_support::processes_naming((temp / "probe.pid").string()), std::vector<pid_t>{});
  const auto pid = std::stoi(test_support::read_text(temp / "browser.pid"));
  EXPECT_EQ(test_support::read_text("/proc/" + std::to_string(pid) + "/cmdline").find("--user-agent="), std::string::npos);
}

}  // namespace
