// The Pi card over the real agent daemon, fake Pi executables and a fake latest-version endpoint on
// 127.0.0.1, with the cache's clock moved by the test.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/models.hpp"
#include "relay/connections/latest_pi_version.hpp"
#include "relay/connections/pi_item.hpp"
#include "relay/connections/settings.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/settings.hpp"
#include "tests/relay/connections/card_lines.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/manager_fixture.hpp"

namespace relay::connections {
namespace {

using namespace std::chrono_literals;
using test_support::ScopedVariable;

class PiCard : public manager_test::ManagerTest {
 protected:
  test_support::TempDir dir;
  // Has to stand before `home`: `data_home()` may build its path from HOME, and after HOME is
  // moved it would point into the empty temporary folder, where the daemon's Node isn't found.
  ScopedVariable data{"XDG_DATA_HOME", data_home()};
  ScopedVariable home{"HOME", (dir / "home").string()};
  // This variable and the next start unset, since either of them stops the version check.
  ScopedVariable offline{"PI_OFFLINE", std::nullopt};
  ScopedVariable skip{"PI_SKIP_VERSION_CHECK", std::nullopt};
  test_support::http::ScriptedService endpoint;
  // The time the version cache sees. It stands still until a test moves it, so hours pass without
  // waiting; it is atomic because the card's code may read it on another thread.
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point(1000h)};
  // Lives as long as one test, so cards built one after another in a test share what was found,
  // and tests don't affect each other.
  LatestVersionCache cache;
  Settings settings = [this] {
    Settings made;
    // Limits how long the version command may take; a Pi that hangs costs the test about a second.
    made.timings.probe = 1s;
    made.monotonic_clock = [this] { return now.load(); };
    return made;
  }();
  // The executable is written while this member is built, and the URL comes from the endpoint, so
  // `dir` and `endpoint` must be declared earlier.
  state::Settings relay = [this] {
    state::Settings made;
    made.pi_path = pi_tool("pi", R"(echo "pi 0.9.2")");
    made.pi_version_url = endpoint.url() + "/api/latest-version";
    return made;
  }();
  std::shared_ptr<pi::RpcManager> rpc = make_manager(env.config());
  state::ModelCatalogCache models{rpc};

  // The default answer has blanks around the version and a leading "v": the blanks are trimmed and
  // the "v" is kept in what the card shows.
  void SetUp() override { latest_answer(reply(R"({"version":"  v0.9.3 "})")); }

  // The script exits with 9 unless its first argument is `--version`, so a card that runs Pi in
  // another way gets no version.
  std::filesystem::path pi_tool(const std::string& name, const std::string& body) {
    const auto path = dir / name;
    test_support::write_text(path, "#!/bin/sh\n[ \"$1\" = --version ] || exit 9\n" + body + "\n", 0755);
    return path;
  }

  void latest_answer(test_support::http::ScriptedAnswer answer) {
    endpoint.answer("GET", "/api/latest-version", std::move(answer));
  }
  // Counts the requests that reached the endpoint, which tells a fresh check from a reused answer.
  std::size_t checks() const { return endpoint.requests().size(); }

  // `pi_item` is a coroutine and `run` hands back no value, so the result is carried out through
  // the optional. The manager is a parameter because one test uses a manager without a daemon.
  ConnectionItem card(pi::RpcManager& manager) {
    std::optional<ConnectionItem> built;
    run([&]() -> boost::asio::awaitable<void> { built = co_await pi_item(relay, models, manager, cache, settings); });
    return std::move(*built);
  }
  ConnectionItem card() { return card(*rpc); }
};

TEST_F(PiCard, ReportsTheExecutableTheDaemonAndANewerPi) {
  // The expected number is counted with the picker's own filter, so it doesn't depend on how many
  // models the daemon's catalogue holds.
  std::size_t shown = 0;
  run([&]() -> boost::asio::awaitable<void> {
    auto catalog = co_await models.get();  // the card only reads a catalogue someone else fetched
    CO_ASSERT_VALUE(catalog);
    shown = core::models::picker_models(catalog->models).size();
  });
  const auto item = card();
  EXPECT_EQ(item.id, "pi");
  EXPECT_EQ(item.name, "Pi");
  EXPECT_EQ(item.state, ConnectionState::update_available);
  EXPECT_EQ(item.status, "Pi v0.9.3 is available");
  EXPECT_EQ(actions(item), (std::vector<std::string>{"update* $ pi update", "docs"}));
  EXPECT_EQ(item.actions[0].command, "pi update");
  EXPECT_EQ(labels(item),
            (std::vector<std::string>{"Executable", "Models", "Node", "agentd", "Pi", "Open chats", "RSS", "Latest"}));
  // The indexes below follow the order of the labels checked above.
  const auto lines = details(item);
  EXPECT_EQ(lines[0].second, relay.pi_path.string());
  EXPECT_EQ(lines[1].second, std::to_string(shown) + " available");
  EXPECT_NE(lines[2].second, "unknown");  // Node's own version text
  EXPECT_EQ(lines[3].second, env.config().app_version);
  EXPECT_EQ(lines[4].second, "");  // no Pi runs inside the daemon
  EXPECT_EQ(lines[5].second, "0");
  EXPECT_TRUE(lines[6].second.ends_with(" MiB")) << lines[6].second;
  // `stoul` stops at the space, so "50 MiB" would read as 50; the real size varies, so it need
  // only be above zero.
  EXPECT_GT(std::stoul(lines[6].second), 0u);
  EXPECT_EQ(lines[7].second, "v0.9.3");

  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.get("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.get("user-agent"), "pelorin-sh/0.8.57");
}

TEST_F(PiCard, AVersionFoundIsReusedForSixHoursAFailureForTenMinutes) {
  EXPECT_EQ(card().state, ConnectionState::update_available);
  // At 5 h 59 min the version found at the start is still reused. The two minutes added next make
  // 6 h 1 min, past the limit, so the endpoint is asked a second time.
  now = now.load() + 5h + 59min;
  EXPECT_EQ(card().state, ConnectionState::update_available);
  EXPECT_EQ(checks(), 1u);
  now = now.load() + 2min;
  // The 404 carries a higher version that must not be used. The earlier v0.9.3 isn't kept either:
  // the card falls back to the installed version and loses its "Latest" line.
  latest_answer(reply(R"({"version":"9.9.9"})", 404));
  auto item = card();
  EXPECT_EQ(checks(), 2u);
  EXPECT_EQ(item.state, ConnectionState::connected);
  EXPECT_EQ(item.status, "Pi 0.9.2");
  EXPECT_EQ(actions(item), std::vector<std::string>{"docs"});
  EXPECT_EQ(labels(item).back(), "RSS");

  latest_answer(reply(R"({"version":"0.9.3"})"));
  // Nine minutes after the failure the good answer isn't fetched yet; at eleven it is, as the
  // third check.
  now = now.load() + 9min;
  EXPECT_EQ(card().state, ConnectionState::connected);
  EXPECT_EQ(checks(), 2u);
  now = now.load() + 2min;
  EXPECT_EQ(card().status, "Pi 0.9.3 is available");
  EXPECT_EQ(checks(), 3u);
}

TEST_F(PiCard, AnswersThatNameNoVersionOfferNoUpdate) {
  // In the first and third answers a good version stands in a reply that is rejected as a whole,
  // by its status or its deep nesting. "0.9" lacks a third part. The older version has to come
  // last: it is a valid find that would be reused for six hours, so an answer placed after it
  // would not be asked for.
  const test_support::http::ScriptedAnswer answers[] = {
      reply(R"({"version":"0.9.3"})", 500),
      reply("not json"),
      reply(R"({"version":"0.9.3","notes":)" + test_support::nested_arrays() + "}"),
      reply(R"({"version":"0.9"})"),
      reply(R"({"latest":"0.9.3"})"),
      reply(R"({"version":"0.9.1"})"),  // older than the installed one
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.body.substr(0, 80));
    latest_answer(answer);
    // Eleven minutes outlast the ten for which a failed check is remembered, so each answer gets a
    // request of its own.
    now = now.load() + 11min;
    const auto item = card();
    EXPECT_EQ(item.state, ConnectionState::connected);
    EXPECT_EQ(item.status, "Pi 0.9.2");
  }
  EXPECT_EQ(checks(), std::size(answers));
}

TEST_F(PiCard, OfflineAsksNothing) {
  ::setenv("PI_OFFLINE", "1", 1);
  auto item = card();
  EXPECT_EQ(item.status, "Pi 0.9.2");
  EXPECT_EQ(item.state, ConnectionState::connected);
  ::setenv("PI_OFFLINE", "", 1);  // empty counts as unset
  ::setenv("PI_SKIP_VERSION_CHECK", "yes", 1);
  EXPECT_EQ(card().status, "Pi 0.9.2");
  EXPECT_EQ(checks(), 0u);
  ::unsetenv("PI_SKIP_VERSION_CHECK");
  // The clock hasn't moved since the skipped checks, so skipping isn't remembered as a failure:
  // the endpoint is asked as soon as it is allowed.
  EXPECT_EQ(card().status, "Pi v0.9.3 is available");
  relay.pi_version_url.reset();
  // Seven hours make the version found above too old to reuse, so the missing URL is what stops
  // the check, and the count stays at 1.
  now = now.load() + 7h;
  EXPECT_EQ(card().status, "Pi 0.9.2");
  EXPECT_EQ(checks(), 1u);
}

TEST_F(PiCard, APiInstalledAfterTheStartIsAnErrorWithANote) {
  // `pi_path` is the executable found when the relay started and `config.pi_path` the configured
  // one. With the first gone the card reports the second.
  std::filesystem::remove(relay.pi_path);
  relay.config.pi_path = pi_tool("pi-later", R"(echo "pi 0.9.2-beta")").string();
  const auto item = card();
  EXPECT_EQ(item.state, ConnectionState::error);
  EXPECT_EQ(details(item).front(), (std::pair<std::string, std::string>{"Executable", relay.config.pi_path}));
  // There is no "Models" line, because no one has fetched the catalogue in this test. "Note"
  // stands at index 6, after the daemon's lines.
  EXPECT_EQ(labels(item),
            (std::vector<std::string>{"Executable", "Node", "agentd", "Pi", "Open chats", "RSS", "Note", "Latest"}));
  EXPECT_EQ(details(item)[6].second, "Installed after pelorin sh started. Quit and reopen it to start chats with Pi.");
  // The version and update parts still work: 0.9.2 is newer than 0.9.2-beta only once released.
  EXPECT_EQ(item.status, "Pi v0.9.3 is available");
  EXPECT_EQ(actions(item), (std::vector<std::string>{"update* $ pi update", "docs"}));
}

TEST_F(PiCard, APiThatDoesNotAnswerItsVersionCommand) {
  // Three ways to fail: the right text with exit status 1, no end within the one-second limit, and
  // success without any text. The first shows that the exit status counts even when a version was
  // printed.
  for (const auto& [name, body] :
       {std::pair{"fails", "echo 'pi 0.9.2'; exit 1"}, {"hangs", "sleep 30"}, {"silent", "true"}}) {
    SCOPED_TRACE(name);
    relay.pi_path = pi_tool(name, body);
    const auto item = card();
    EXPECT_EQ(item.state, ConnectionState::error);
    EXPECT_EQ(item.status, "Installed, but `pi --version` failed");
    EXPECT_EQ(actions(item),
              (std::vector<std::string>{"install* $ curl -fsSL https://pi.pelorin.sh/install.sh | sh", "docs"}));
    EXPECT_EQ(item.actions[0].command, "curl -fsSL https://pi.pelorin.sh/install.sh | sh");
    EXPECT_EQ(labels(item).front(), "Executable");
  }
  // A version printed to the error stream is accepted when the command succeeds.
  relay.pi_path = pi_tool("stderr", "echo 'pi 0.9.2' >&2");
  EXPECT_EQ(card().state, ConnectionState::update_available);
  EXPECT_EQ(checks(), 1u);  // the failing ones never asked
}

TEST_F(PiCard, WithoutPiOrWithoutADaemon) {
  // A manager built without a configuration has no daemon to ask. The card is an error with a
  // "Problem" line in place of the daemon's lines, while the version check goes on working.
  auto bare = make_manager(std::nullopt);
  auto item = card(*bare);
  EXPECT_EQ(item.state, ConnectionState::error);
  EXPECT_EQ(
      details(item),
      (Lines{{"Executable", relay.pi_path.string()}, {"Problem", "agentd is not configured"}, {"Latest", "v0.9.3"}}));
  EXPECT_EQ(item.status, "Pi v0.9.3 is available");

  relay.pi_path = "pi";  // relative: never used
  // Neither path now leads to an executable, so Pi counts as not installed. The details are empty
  // even though the daemon is there and a latest version is already in the cache.
  relay.config.pi_path = (dir / "nowhere" / "pi").string();
  item = card();
  EXPECT_EQ(item.state, ConnectionState::missing);
  EXPECT_EQ(item.status, "Not installed");
  EXPECT_EQ(details(item), Lines{});
  EXPECT_EQ(actions(item),
            (std::vector<std::string>{"install* $ curl -fsSL https://pi.pelorin.sh/install.sh | sh", "docs"}));
  EXPECT_EQ(item.actions[1].url, "https://pi.pelorin.sh/");
}

// Tests the reading of the daemon's answer by itself, so wrong types can be tried that the real
// daemon wouldn't send.
TEST(PiDaemonDetails, ReadsWhatTheDaemonAnswers) {
  struct Case {
    const char* info;
    Lines lines;
  };
  // A text that is absent or not a text reads "unknown", but an empty one stays empty, as for "Pi"
  // in the first case. Sessions count only as an array. The memory is in whole MiB, rounded down:
  // 52428800 / 1048576 is 50, and 1048575 gives 0. A negative or floating-point size drops the
  // line, even 52428800.0, and an answer that isn't an object reads like an empty one.
  const Case cases[] = {
      {R"({"node":"v22.11.0","agentd":"0.8.57","pi":"","sessions":[{},{}],"rss":52428800})",
       {{"Node", "v22.11.0"}, {"agentd", "0.8.57"}, {"Pi", ""}, {"Open chats", "2"}, {"RSS", "50 MiB"}}},
      {R"({"rss":1048575})",
       {{"Node", "unknown"}, {"agentd", "unknown"}, {"Pi", "unknown"}, {"Open chats", "0"}, {"RSS", "0 MiB"}}},
      {R"({"node":1,"sessions":{},"rss":-1})",
       {{"Node", "unknown"}, {"agentd", "unknown"}, {"Pi", "unknown"}, {"Open chats", "0"}}},
      {R"({"rss":52428800.0})", {{"Node", "unknown"}, {"agentd", "unknown"}, {"Pi", "unknown"}, {"Open chats", "0"}}},
      {R"({})", {{"Node", "unknown"}, {"agentd", "unknown"}, {"Pi", "unknown"}, {"Open chats", "0"}}},
      {R"([1])", {{"Node", "unknown"}, {"agentd", "unknown"}, {"Pi", "unknown"}, {"Open chats", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    Lines lines;
    for (const auto& detail : daemon_details(nlohmann::json::parse(c.info)))
      lines.emplace_back(detail.label, detail.value);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace relay::connections
