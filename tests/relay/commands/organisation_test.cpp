// Pinning, archiving, hidden projects and the sidebar against an agent daemon in this process that
// lists two chats, one of them in a container: the answers, what every client is sent, chat-state.json,
// and the background close an archive starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "relay/browser/service.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"
#include "tests/support/relay/fake_browser.hpp"

namespace {

using manager_test::calls_of;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;

using socket_test::SocketRelay;

// The first message that `wanted` accepts, skipping the others.
template <class Wanted>
json first_message(test_support::http::WsClient& client, Wanted wanted) {
  for (;;) {
    auto message = socket_test::next_message(client);
    // A null message ends the search and is returned, so the loop cannot run on without input. It
    // is tested first because `value` throws on a null, which spares each `wanted` from handling
    // it.
    if (message.is_null() || wanted(message)) return message;
  }
}

// Messages of other types read on the way are dropped, so a test must ask for them in the order in
// which they arrive.
json first_of_type(test_support::http::WsClient& client, const std::string& type) {
  return first_message(client, [&](const json& message) { return message.value("type", "") == type; });
}

bool has_type(const std::vector<json>& messages, const std::string& type) {
  return std::ranges::any_of(messages, [&](const json& message) { return message.value("type", "") == type; });
}

// Fixture with two connections: `client` sends the commands and `other` shows what the remaining
// clients are told. Both chats have the same project directory and differ in that "boxed" has a
// container.
class Organisation : public ::testing::Test {
 protected:
  Organisation() {
    // Gives the project directory the HEAD file of a Git repository on branch main.
    test_support::write_text(project / ".git" / "HEAD", "ref: refs/heads/main\n");
    daemon.on_frame([this](test_support::FakeAgentd& fake, const json& call) {
      // The subscription gets its plain acknowledgement first, and the snapshot follows as a
      // separate frame.
      fake.send(result(call, true, json::object()));
      if (call.value("method", "") == "subscribe" && call["params"].value("topic", "") == "directory") {
        core::session::ContainerInfo box;
        box.name = "box";
        const json chats = {listed("a", std::nullopt), listed("boxed", box)};
        // The number rises with each directory subscription, so a repeated one does not reuse an
        // earlier sequence number.
        fake.send({{"t", "state"}, {"topic", "directory"}, {"seq", ++directory_seq}, {"snapshot", {{"sessions", chats}}}});
      }
    });
    socket_test::skip_first_messages(client);
    socket_test::skip_first_messages(other);
    // A first listing makes the relay take the daemon's directory, so each test sees only the
    // publications its own commands cause.
    ask(client, {{"type", "set_project_hidden"}, {"projectPath", "/nowhere"}, {"hidden", true}});
    // The command above is refused because no chat has that path, so it leaves no chat-state.json
    // behind. Reading the delta here takes the first listing off the second connection, where a
    // test would otherwise mistake it for its own.
    first_of_type(other, "sessions_delta");
  }

  // A chat as the daemon's directory lists it.
  json listed(const std::string& id, std::optional<core::session::ContainerInfo> container) const {
    core::session::SessionMeta meta;
    meta.id = id;
    meta.cwd = project.string();
    meta.container = std::move(container);
    return json::parse(core::session::to_text(meta));
  }

  // Reads the file again on each call, so a test sees what is on disk now and not what the relay
  // holds in memory.
  json chat_state_file() { return json::parse(test_support::read_text(relay.temp() / "support" / "chat-state.json")); }

  // Waits until the daemon was sent `count` "session.close" calls.
  std::vector<json> closes(std::size_t count) {
    // The wait may end without reaching `count`, and more calls may have come in by the time the
    // list is taken, so callers check the size themselves.
    test_support::eventually([&] { return calls_of(daemon, "session.close").size() >= count; });
    return calls_of(daemon, "session.close");
  }

  // `project` is built from `temp`, and the daemon and both connections come from `relay`, so each
  // must be declared after its source.
  test_support::TempDir temp;
  std::filesystem::path project = temp / "proj";
  SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  int directory_seq = 0;
  test_support::http::WsClient client = relay.open();
  test_support::http::WsClient other = relay.open();
};

TEST_F(Organisation, RefusalsNameWhatIsMissing) {
  struct Case {
    const char* name;
    json command;
    std::string error;
  };
  // The directory in the fifth row exists and is the parent of the project, yet no chat runs in
  // it. A project is known by its chats, not by being on disk.
  const Case cases[] = {
      {"no flag", {{"type", "set_chat_state"}, {"sessionId", "a"}}, "pin or archive state is required"},
      {"unlisted chat", {{"type", "set_chat_state"}, {"sessionId", "nowhere"}, {"pinned", true}}, "session not found"},
      {"no visibility", {{"type", "set_project_hidden"}, {"projectPath", project}}, "project visibility state is required"},
      {"blank path", {{"type", "set_project_hidden"}, {"projectPath", " \t"}, {"hidden", true}}, "project path is required"},
      {"no chat in it", {{"type", "set_project_hidden"}, {"projectPath", temp.path()}, {"hidden", true}}, "project not found"},
      {"no sidebar", {{"type", "set_sidebar_state"}}, "sidebar state is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(client, c.command).value("error", ""), c.error);
  }
  // None of the refusals may write, not even an empty state.
  EXPECT_FALSE(std::filesystem::exists(relay.temp() / "support" / "chat-state.json"));
}

TEST_F(Organisation, PinningAnswersTheFlagsAndEveryClientSeesTheDirectoryChange) {
  const auto pinned = socket_test::exchange(client, {{"type", "set_chat_state"}, {"sessionId", "a"}, {"pinned", true}});
  // The answer holds just the flags that are set, so `archived` is absent rather than false.
  EXPECT_EQ(pinned.back().at("data"), json::parse(R"({"pinned":true})"));
  EXPECT_TRUE(has_type(pinned, "sessions_delta"));
  // Only a delta with `ops` describes a change to the list, so other deltas are passed over.
  const auto change = first_message(other, [](const json& message) {
    return message.value("type", "") == "sessions_delta" && message.contains("ops");
  });
  EXPECT_NE(change.value("ops", json()).dump().find("pinned"), std::string::npos) << change.dump();
  EXPECT_EQ(chat_state_file().at("chats").at("a"), json::parse(R"({"pinned":true})"));
  // Pinning changes the stored flags and must not end the chat.
  EXPECT_TRUE(calls_of(daemon, "session.close").empty());
}

TEST_F(Organisation, ArchivingClosesTheChatInTheBackgroundOnlyWhenArchivedIsSetOutsideAContainer) {
  // Gives the chat a capability, so the test can see archiving take it away.
  relay.state().access->capabilities->mint("a");
  test_support::FakeDevtools devtools;
  // This runtime belongs to the test body and ends before the relay, a member of the fixture. The
  // browser in the relay must therefore let go of it before the body returns.
  base::async::Runtime browser_runtime(1);
  relay::browser::Saved saved;
  // Each chat gets a page with its own browser context, so the disposal below can be tied to one
  // of them.
  saved.pages["a"] = {.context_id = "context-a", .target_id = "target-a", .preset = {}, .downloads = ""};
  saved.pages["boxed"] = {.context_id = "context-boxed", .target_id = "target-boxed", .preset = {}, .downloads = ""};
  auto& browser = *relay.state().features.browser;
  const auto chrome = test_support::adopt_fake_browser(browser, devtools, browser_runtime.executor(), saved);
  ASSERT_TRUE(chrome);
  // Both pages must be present beforehand, or the later checks that one is gone and one stays
  // would prove nothing.
  ASSERT_TRUE(browser.page("a") && browser.page("boxed"));
  EXPECT_EQ(ask(client, {{"type", "set_chat_state"}, {"sessionId", "a"}, {"archived", true}}).at("data"),
            json::parse(R"({"archived":true})"));
  // The command is answered without waiting for the close, so its effects are waited for and not
  // read at once.
  const auto closed = closes(1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["params"], json::parse(R"({"sessionId":"a"})"));
  EXPECT_TRUE(test_support::eventually([&] { return !relay.state().access->capabilities->has("a"); }));
  const auto disposals = devtools.wait_for("Target.disposeBrowserContext");
  // One disposal, for context-a, shows that only the archived chat's context was closed.
  ASSERT_EQ(disposals.size(), 1u);
  EXPECT_EQ(disposals[0]["params"], json::parse(R"({"browserContextId":"context-a"})"));
  EXPECT_FALSE(relay.state().features.browser->page("a"));
  EXPECT_TRUE(relay.state().features.browser->page("boxed")) << "another chat's page stays";

  // Taking the flag back leaves no flag set, hence the empty object. Neither this command nor the
  // pin after it may start a close.
  EXPECT_EQ(ask(client, {{"type", "set_chat_state"}, {"sessionId", "a"}, {"archived", false}}).at("data"),
            json::object());
  EXPECT_EQ(ask(client, {{"type", "set_chat_state"}, {"sessionId", "a"}, {"pinned", true}}).at("data"),
            json::parse(R"({"pinned":true})"));
  EXPECT_EQ(ask(client, {{"type", "set_chat_state"}, {"sessionId", "boxed"}, {"archived", true}}).at("data"),
            json::parse(R"({"archived":true})"));
  // A close started by either command would reach the daemon before this one is answered.
  ask(client, {{"type", "set_chat_state"}, {"sessionId", "a"}, {"archived", true}, {"requestId", "last"}});
  // The two calls are those of the first and the last archive. A close from the unarchive, the pin
  // or the container chat would make the number larger or bring in another id.
  const auto all = closes(2);
  EXPECT_EQ(all.size(), 2u);
  for (const auto& call : all) EXPECT_EQ(call["params"].at("sessionId"), "a");
  EXPECT_TRUE(relay.state().features.browser->page("boxed")) << "a chat in a container keeps its page";

  // The browser goes before its runtime: its event task ends with the connection and takes the pages,
  // which hold the runtime's strands, with it.
  devtools.disconnect();
  // The disconnect is noticed by a task of its own, so the test waits until the connection is
  // closed and no page is left before the local runtime is destroyed.
  EXPECT_TRUE(test_support::eventually([&] { return chrome->cdp->closed() && browser.open_pages() == 0; }));
}

TEST_F(Organisation, AStoreThatCannotWriteFailsWithoutAPublicationOrAClose) {
  // A directory that is not empty takes the file's place, so the path can be neither opened for
  // writing nor replaced by a renamed file.
  std::filesystem::create_directories(relay.temp() / "support" / "chat-state.json" / "in-the-way");
  const auto refused = socket_test::exchange(client, {{"type", "set_chat_state"}, {"sessionId", "a"}, {"archived", true}});
  // Any error text will do, since its wording may depend on the system.
  EXPECT_NE(refused.back().value("error", ""), "");
  EXPECT_FALSE(has_type(refused, "sessions_delta")) << "the directory is not published again";
  // Storing the flag comes before its effects, so a chat whose archiving could not be saved keeps
  // running.
  EXPECT_TRUE(calls_of(daemon, "session.close").empty());
}

TEST_F(Organisation, AProjectIsFoundByItsCleanedPathAndShownAgainWithAnEmptyAnswer) {
  // The path has blanks around it and a slash at its end. It must be cleaned of both to match the
  // directory of the chats.
  const auto padded = "  " + project.string() + "/ ";
  EXPECT_EQ(ask(client, {{"type", "set_project_hidden"}, {"projectPath", padded}, {"hidden", true}}).at("data"),
            json::parse(R"({"hidden":true})"));
  // The cleaned path is the key in the file, so different spellings of one project share an entry.
  EXPECT_EQ(chat_state_file().at("projects"), json({{project.string(), {{"hidden", true}}}}));
  EXPECT_EQ(ask(client, {{"type", "set_project_hidden"}, {"projectPath", project}, {"hidden", false}}).at("data"),
            json::object());
}

TEST_F(Organisation, TheSidebarStateIsStoredEchoedAndSentToEveryClient) {
  // An array, a number and an object all pass unchanged, so the relay stores the layout without
  // expecting a shape.
  for (const auto& layout : {json::array({"a", 1}), json(7), json::object({{"open", true}})}) {
    SCOPED_TRACE(layout.dump());
    const json sidebar = {{"layout", layout}, {"unread", {{"a", 2}}}};
    const auto messages = socket_test::exchange(client, {{"type", "set_sidebar_state"}, {"sidebarState", sidebar}});
    EXPECT_EQ(messages.back().at("data"), sidebar);
    const json broadcast = {{"type", "sidebar_state"}, {"sidebarState", sidebar}};
    EXPECT_TRUE(std::ranges::find(messages, broadcast) != messages.end()) << "the sender is sent it too";
    // One broadcast is read for each round, so a lost or doubled one would put the next comparison
    // out of step.
    EXPECT_EQ(first_of_type(other, "sidebar_state"), broadcast);
    EXPECT_EQ(chat_state_file().at("sidebar"), sidebar);
  }
}

}  // namespace
