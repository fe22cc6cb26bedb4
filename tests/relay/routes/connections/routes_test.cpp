// The connections panel's routes over HTTP: a relay on loopback with the real agent daemon, fake tools,
// a fake latest-version endpoint and a stand-in for the terminal that never runs a script.
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/connections/script.hpp"
#include "tests/relay/connections/card_lines.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/fake_terminal.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::connections {
namespace {

using nlohmann::json;
using relay::connections::reply;
using test_support::ScopedVariable;
using test_support::http::fetch;

constexpr const char* kKey = "master-key-0123456789";
const base::http::HeaderField kAuthorization{"authorization", std::string("Bearer ") + kKey};

// Creates the folder and returns its path in one expression, so that a member initialiser can use
// it; the folder must exist before script_folders() lists it or the relay makes folders in it.
std::string made(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return folder.string();
}

// Members are built in the order they are declared: temp comes first because later ones take paths
// from it, and the variables are set before the environment, service and relay exist. Destruction
// runs the other way, so the relay goes before the terminal, the service, the variables and the
// folder it uses.
struct ConnectionsOverHttp : ::testing::Test {
  test_support::TempDir temp;
  ScopedVariable data{"XDG_DATA_HOME", relay::connections::data_home()};
  ScopedVariable home{"HOME", (temp / "home").string()};
  // Other temporary folders of the test are made under it too.
  ScopedVariable tmpdir{"TMPDIR", made(temp / "tmp")};
  ScopedVariable boat_key{"BOAT_API_KEY", std::nullopt};
  ScopedVariable offline{"PI_OFFLINE", std::nullopt};
  ScopedVariable browser{"PELORIN_BROWSER_PATH", (temp / "chrome").string()};
  test_support::AgentdEnvironment env;
  test_support::http::ScriptedService latest;
  std::unique_ptr<test_support::FakeTerminal> terminal;
  std::unique_ptr<test_support::relay::RelayHarness> relay;

  void SetUp() override {
    // An empty file is enough for the browser card to say Ready and name this path.
    test_support::write_text(temp / "chrome", "", 0755);
    // One patch version below what the latest service gives; this difference is what makes the pi
    // card say update_available.
    test_support::write_text(temp / "support" / "pi", "#!/bin/sh\necho 'pi 0.9.2'\n", 0755);
    // The spaces around the version are deliberate: the card must read "Pi v0.9.3 is available",
    // with the text trimmed.
    latest.answer("GET", "/api/latest-version", reply(R"({"version":"  v0.9.3 "})"));
    start(0);
  }

  // A relay whose terminal stand-in ends with `exit_code`.
  void start(int exit_code) {
    // The old relay has to be gone before its terminal is replaced and before a second relay
    // starts on the same support folder; assigning the new one below would destroy the old one
    // only after the new one was built. On the first call there is nothing to drop.
    relay.reset();
    std::filesystem::create_directories(temp / ("terminal-" + std::to_string(exit_code)));
    terminal =
        std::make_unique<test_support::FakeTerminal>(temp / ("terminal-" + std::to_string(exit_code)), exit_code);
    test_support::relay::HarnessOptions options{.support = temp / "support", .key = kKey, .agentd = env.config()};
    // The fixture never creates this folder, so tools installed on the machine running the tests
    // are not found through it.
    options.connections.search_path = (temp / "bin").string();
    // Neither path exists, so the simulator card says that Xcode is not installed even on a Mac
    // that has it.
    options.connections.xcode_select = temp / "absent-xcode-select";
    options.connections.xcrun = temp / "absent-xcrun";
    options.connections.terminal = terminal->settings(mac::terminal::Form::open_with_terminal);
    options.pi_version_url = latest.url() + "/api/latest-version";
    relay = std::make_unique<test_support::relay::RelayHarness>(std::move(options));
  }

  // Passing std::nullopt leaves the content-type header out altogether, which differs from sending
  // an empty one. A failed transfer is recorded as a test failure and returned as a default
  // answer, so callers can read the result without checking it first.
  test_support::http::Answer post_action(const std::string& body,
                                         std::optional<std::string> content_type = "application/json") {
    std::vector<base::http::HeaderField> headers{kAuthorization};
    if (content_type) headers.push_back({"content-type", *content_type});
    auto answer = fetch(relay->port(), "POST", "/api/connections/action", headers, body);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(test_support::http::Answer{});
  }

  std::vector<std::string> script_folders() const {
    auto names = test_support::names_in(temp / "tmp");
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("pelorin-sh-"); });
    return names;
  }
};

TEST_F(ConnectionsOverHttp, ListsTheFourCardsInTheirOrder) {
  const auto answer = fetch(relay->port(), "GET", "/api/connections", {kAuthorization});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->headers.get("content-type"), "application/json; charset=utf-8");
  EXPECT_TRUE(answer->body.ends_with("}\n"));
  const auto cards = json::parse(answer->body).at("connections");
  ASSERT_EQ(cards.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& card : cards) {
    ids.push_back(card.at("id"));
    EXPECT_TRUE(card.at("actions").is_array());
    EXPECT_TRUE(card.at("details").is_array());
    for (const auto& action : card.at("actions")) EXPECT_TRUE(action.at("primary").is_boolean());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"pi", "boat", "simulator", "browser"}));

  const auto& pi = cards[0];
  EXPECT_EQ(pi.at("state"), "update_available");
  EXPECT_EQ(pi.at("status"), "Pi v0.9.3 is available");
  std::vector<std::string> labels;
  for (const auto& detail : pi.at("details")) labels.push_back(detail.at("label"));
  EXPECT_EQ(labels, (std::vector<std::string>{"Executable", "Node", "agentd", "Pi", "Open chats", "RSS", "Latest"}));
  // The whole object is compared, so an extra or missing member fails too; the order of the
  // members doesn't matter to this JSON type.
  EXPECT_EQ(pi.at("actions").at(0),
            (json{{"command", "pi update"}, {"id", "update"}, {"label", "Update Pi"}, {"primary", true}}));

  EXPECT_EQ(cards[1].at("status"), "Not installed");
  EXPECT_EQ(cards[2].at("status"), "Xcode is not installed");
  EXPECT_EQ(cards[3].at("status"), "Ready; starts when a chat opens a page");
  EXPECT_EQ(cards[3].at("details"), (json::array({{{"label", "Executable"}, {"value", (temp / "chrome").string()}}})));

  const auto alone = fetch(relay->port(), "GET", "/api/connections/pi", {kAuthorization});
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->status, 200);
  EXPECT_EQ(json::parse(alone->body).at("connection").at("status"), "Pi v0.9.3 is available");
  EXPECT_EQ(latest.requests().size(), 1u);  // the second card came from the cache
}

// HEAD with the right key gets 405, while the same HEAD without a key gets 401: a caller without
// the key is not told which methods a route takes.
TEST_F(ConnectionsOverHttp, AuthenticationComesBeforeTheMethod) {
  for (const char* path : {"/api/connections", "/api/connections/pi"}) {
    SCOPED_TRACE(path);
    const auto head = fetch(relay->port(), "HEAD", path, {kAuthorization});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 405);
    EXPECT_EQ(head->headers.get("content-type"), "application/json; charset=utf-8");
    const auto stranger = fetch(relay->port(), "HEAD", path);
    EXPECT_EQ(stranger->status, 401);
    const auto get = fetch(relay->port(), "GET", path, {{"authorization", "Bearer wrong"}});
    EXPECT_EQ(get->status, 401);
    EXPECT_EQ(get->body, R"({"error":"invalid access key"})"
                         "\n");
  }
  const auto method = fetch(relay->port(), "GET", "/api/connections/pi", {kAuthorization}, "");
  EXPECT_EQ(method->status, 200);
  const auto head = fetch(relay->port(), "GET", "/api/connections/action", {kAuthorization});
  EXPECT_EQ(head->status, 405);  // refused by the table
  const auto unauthenticated =
      fetch(relay->port(), "POST", "/api/connections/action", {{"content-type", "application/json"}},
            R"({"connection":"pi","action":"update"})");
  EXPECT_EQ(unauthenticated->status, 401);
  // The body and content type of the last request are valid, so only the missing key stops it; no
  // folder means it was stopped before anything was written.
  EXPECT_TRUE(script_folders().empty());
}

// The request brings a command of its own, but the reply and the script both hold the relay's "pi
// update": the caller chooses an action by its names and can't supply the text that runs. The
// content type is also matched without regard to case or to its charset parameter.
TEST_F(ConnectionsOverHttp, AnActionWritesTheScriptAndOpensIt) {
  const auto answer =
      post_action(R"({"connection":"pi","action":"update","command":"rm -rf /"})", "Application/JSON; charset=utf-8");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"command":"pi update"})"
                         "\n");
  const auto folders = script_folders();
  ASSERT_EQ(folders.size(), 1u);
  // The 4 that opens the third group and the 8, 9, a or b that opens the fourth mark a version-4
  // UUID, the random kind. regex_match has to cover the whole name, so nothing may follow it.
  EXPECT_TRUE(std::regex_match(
      folders[0], std::regex("pelorin-sh-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << folders[0];
  const auto folder = temp / "tmp" / folders[0];
  EXPECT_EQ(test_support::mode_of(folder), 0700);
  EXPECT_EQ(test_support::names_in(folder), std::vector<std::string>{"pi-update.command"});
  const auto script = folder / "pi-update.command";
  EXPECT_EQ(test_support::mode_of(script), 0700);
  EXPECT_EQ(test_support::read_text(script), relay::connections::script_text("pi update"));
  // The line above takes its expected text from script_text, so a change inside that function
  // could pass unnoticed; this literal opening would catch it.
  EXPECT_TRUE(test_support::read_text(script).starts_with("#!/bin/zsh -l\nclear\necho '$ pi update'\npi update\n"));
  EXPECT_EQ(terminal->calls(), (std::vector<std::vector<std::string>>{{"-a", "Terminal", script.string()}}));

  // A second click gets a folder of its own.
  EXPECT_EQ(post_action(R"({"connection":"boat","action":"sign_in"})").body, R"({"command":"boat login"})"
                                                                             "\n");
  EXPECT_EQ(script_folders().size(), 2u);
  EXPECT_EQ(terminal->calls().size(), 2u);
}

TEST_F(ConnectionsOverHttp, RefusalsWriteNothing) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string error;
  };
  // The first six cases have the right content type and fail on the body: unknown pairs, a wrong
  // type, a missing member and text that is not JSON share one error. The last two have a valid
  // body and fail on the content type alone.
  const Case cases[] = {
      {R"({"connection":"boat","action":"dashboard"})", "application/json", "no such connection action"},
      {R"({"connection":"browser","action":"chrome"})", "application/json", "no such connection action"},
      {R"({"connection":5,"action":"update"})", "application/json", "no such connection action"},
      {R"({"connection":"pi"})", "application/json", "no such connection action"},
      {"not json", "application/json", "no such connection action"},
      {"", "application/json", "no such connection action"},
      {R"({"connection":"pi","action":"update"})", std::nullopt, "request body must be JSON"},
      {R"({"connection":"pi","action":"update"})", "text/plain", "request body must be JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " as " + c.content_type.value_or("(none)"));
    const auto answer = post_action(c.body, c.content_type);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, (json{{"error", c.error}}.dump() + "\n"));
  }
  EXPECT_TRUE(script_folders().empty());
  EXPECT_TRUE(terminal->calls().empty());
}

TEST_F(ConnectionsOverHttp, ATerminalThatCannotOpenIsUnavailable) {
  start(1);
  auto answer = post_action(R"({"connection":"pi","action":"install"})");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"Could not open Terminal: exit status: 1"})"
                         "\n");
  EXPECT_EQ(script_folders().size(), 1u);  // what was written stays
  EXPECT_EQ(terminal->calls().size(), 1u);

  // A temporary folder that cannot hold folders: the store's error.
  ::setenv("TMPDIR", (temp / "support" / "pi").c_str(), 1);
  // TMPDIR now names a plain file, under which no folder can be made. The relay runs in this
  // process and meets the new value on its next request, without a restart.
  answer = post_action(R"({"connection":"pi","action":"install"})");
  EXPECT_EQ(answer.status, 503);
  EXPECT_NE(json::parse(answer.body).at("error").get<std::string>().find("create directory"), std::string::npos)
      << answer.body;
  // Still the one call from before: the second action failed before the terminal was asked.
  EXPECT_EQ(terminal->calls().size(), 1u);
}

}  // namespace
}  // namespace relay::routes::connections
