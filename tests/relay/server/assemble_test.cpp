/*
 * Builds a whole relay state with assemble() over a temporary support folder and checks how the
 * assembled parts behave together. A test goes through build(), or hands options() to assemble()
 * itself, and then reaches the parts through the returned state: access, sessions, features,
 * events and hub. Several tests spoil the support folder before or after the build, to pin down
 * what stays in memory when storage fails. The daemon's part is played by hold_directory(), which
 * applies directory snapshots by hand with rising sequence numbers. No server is started here, so
 * readiness and the browser's relay port keep the values that assembling or the test gives them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/mutex.hpp"
#include "base/async/runtime.hpp"
#include "base/crypto/sha256.hpp"
#include "base/text/base64.hpp"
#include "core/session.hpp"
#include "pi/agentd/records.hpp"
#include "relay/browser/service.hpp"
#include "relay/hub/hub.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/access.hpp"
#include "relay/state/agent_events.hpp"
#include "relay/state/bootstrap.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/settings.hpp"
#include "relay/state/topics.hpp"
#include "store/code/store.hpp"
#include "store/devices.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_options.hpp"

using namespace std::chrono_literals;
using relay::server::RelayOptions;
using relay::state::RelayState;

namespace {

// The token a state gets unless a test passes another. The tests expect it to be accepted as a
// credential and its SHA-256 to stand in devices.json.
constexpr const char* kKey = test_support::relay::kTestMasterKey;

// The directory the daemon's snapshot `seq` holds.
void hold_directory(RelayState& state, nlohmann::json directory, std::uint64_t seq) {
  pi::agentd::StateFrame frame;
  frame.t = "state";
  frame.topic = "directory";
  frame.seq = seq;
  // A snapshot brings the whole value, so it can be the first frame a new state gets; a frame with
  // operations would need an earlier value to work on.
  frame.snapshot = std::move(directory);
  (void)state.sessions.directory->apply(frame);
}

class RelayStateTest : public ::testing::Test {
 protected:
  // Only the token and the support folder vary between tests; the rest comes from the shared test
  // options over the same temporary folder. An empty key gives a relay without a local device.
  RelayOptions options(std::filesystem::path support, std::string key = kKey) {
    auto o = test_support::relay::relay_options(temp.path());
    o.config.token = std::move(key);
    o.paths.support = std::move(support);
    return o;
  }
  // The support folder's files are written by the time this returns: the tests read devices.json
  // right after it, without waiting.
  std::shared_ptr<RelayState> build(std::filesystem::path support, std::string key = kKey) {
    return relay::server::assemble(runtime.executor(), options(std::move(support), std::move(key)));
  }
  std::filesystem::path support() const { return temp / "support"; }
  // Reads the disk again on each call, so it shows what was stored and not what the state holds in
  // memory. A missing or malformed file throws here and fails the test.
  nlohmann::json devices_file() const {
    return nlohmann::json::parse(test_support::read_text(support() / "devices.json"));
  }

  test_support::TempDir temp;
  // Declared after temp and therefore destroyed before it, so the folder's owner outlives the
  // runtime. A state held in a test body goes before both.
  base::async::Runtime runtime{2};
};

TEST_F(RelayStateTest, AFreshSupportFolderGetsTheLocalDeviceAndTheCodingStoreButNoChatState) {
  const auto state = build(support());
  const auto devices = devices_file().at("devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].at("kind"), "local");
  EXPECT_EQ(devices[0].at("id"), "local");
  EXPECT_EQ(devices[0].at("name"), "This Mac");
  // The file holds the token's hash, not its text, which is why the expected value has to be
  // computed from the key.
  EXPECT_EQ(devices[0].at("hash"), base::crypto::sha256_hex(kKey));
  EXPECT_TRUE(std::filesystem::exists(support() / "code-control.sqlite3"));
  // A cursor with a value shows that the coding store really opened; the check above proves just
  // that its file exists.
  EXPECT_TRUE(state->features.code->cursor().has_value());
  EXPECT_FALSE(std::filesystem::exists(support() / "chat-state.json"));
  EXPECT_EQ(state->sessions.directory->value(), nlohmann::json::parse(R"({"sessions":[]})"));
  // Assembling does not make the relay ready. That is left to RelayServer::serve, which sets it
  // when it has a listener.
  EXPECT_FALSE(state->access->ready());

  // Without a token there is no local device to record, yet devices.json is still written, with an
  // empty list. A separate folder keeps this state away from the files of the first.
  test_support::TempDir other;
  const auto keyless = relay::server::assemble(runtime.executor(), options(other / "support", ""));
  EXPECT_TRUE(nlohmann::json::parse(test_support::read_text(other / "support" / "devices.json")).at("devices").empty());
}

TEST_F(RelayStateTest, ADamagedDevicesFileIsKeptAsideAndReplacedByTheLocalRecord) {
  // The text must fail to parse: a file that read as JSON would not take the path that sets it
  // aside.
  test_support::write_text(support() / "devices.json", "not json {");
  const auto state = build(support());
  const auto devices = devices_file().at("devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].at("id"), "local");
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(support())) {
    const auto name = entry.path().filename().string();
    // The name of the kept copy is not fixed here. It has to start with devices.json and go on
    // from there, and its content must be the damaged text, unchanged.
    if (name != "devices.json" && name.starts_with("devices.json"))
      kept = test_support::read_text(entry.path()) == "not json {";
  }
  EXPECT_TRUE(kept);
}

// The support folder lies under a regular file: nothing can be read or written there.
TEST_F(RelayStateTest, AnUnusableSupportFolderLeavesInMemoryDevicesAndAnUnavailableCodingStore) {
  test_support::write_text(temp / "file", "");
  const auto state = build(temp / "file" / "support");
  EXPECT_TRUE(state->access->credential_valid(kKey));  // the in-memory store holds the local record
  ASSERT_EQ(state->access->devices->list().size(), 1u);
  // The failure to open the store does not stop assemble(). It is held and handed out as the error
  // of a later call, with the system's own words for a path that runs through a regular file.
  const auto cursor = state->features.code->cursor();
  ASSERT_FALSE(cursor.has_value());
  EXPECT_NE(cursor.error().find("Not a directory"), std::string::npos) << cursor.error();
  // The file in the way must be left alone: building may not replace it with a folder to get its
  // way.
  EXPECT_FALSE(std::filesystem::is_directory(temp / "file"));
}

TEST_F(RelayStateTest, TheBootstrapRecordShowsReadinessTheErrorAndTheTokenOnlyWhenAsked) {
  const auto state = build(support());
  // The whole text is compared, so the order of the fields counts. With no token asked for and no
  // error set, both fields are left out and not written as null or empty.
  EXPECT_EQ(
      core::to_text(relay::state::bootstrap(*state->access, *state->settings, false, {})),
      R"({"port":43121,"localUrl":"http://127.0.0.1:43121","remoteUrls":[],"piPath":"/opt/pi/bin/pi","serverReady":false})");

  // The reason given along with false becomes the record's error field. The remote addresses are
  // not part of the state: they are whatever the caller passes last.
  state->access->set_ready(false, "port 43121 is unavailable: Address already in use (os error 98)");
  EXPECT_EQ(
      core::to_text(relay::state::bootstrap(*state->access, *state->settings, false, {"http://100.90.1.2:43121"})),
      R"({"port":43121,"localUrl":"http://127.0.0.1:43121","remoteUrls":["http://100.90.1.2:43121"],)"
      R"("piPath":"/opt/pi/bin/pi","serverReady":false,)"
      R"x("error":"port 43121 is unavailable: Address already in use (os error 98)"})x");

  // Becoming ready must also clear the earlier error. The closing brace in the search below proves
  // it: an error field would stand between serverReady and the end of the record.
  state->access->set_ready(true, "");
  const auto with_token = core::to_text(relay::state::bootstrap(*state->access, *state->settings, true, {}));
  // When asked for, the token is the first field, ahead of the port.
  EXPECT_TRUE(with_token.starts_with(std::string(R"({"token":")") + kKey + "\",")) << with_token;
  EXPECT_NE(with_token.find(R"("serverReady":true})"), std::string::npos) << with_token;

  auto invalid = options(temp / "second");
  // The byte FF occurs nowhere in valid UTF-8, but a file path may hold it. The record has to be
  // valid text, so the byte comes out as U+FFFD, which is EF BF BD in UTF-8.
  invalid.pi_path = std::filesystem::path("/opt/pi\xff/pi");
  const auto odd = relay::server::assemble(runtime.executor(), std::move(invalid));
  EXPECT_EQ(relay::state::bootstrap(*odd->access, *odd->settings, false, {}).pi_path, "/opt/pi\xEF\xBF\xBD/pi");
}

TEST_F(RelayStateTest, ANewTokenReplacesTheOldOneRevokesBrowsersAndKeepsTheOldOneWhenItCannotBeStored) {
  const auto state = build(support());
  const auto browser = state->access->devices->issue_browser("Safari", store::Clock::now());
  ASSERT_TRUE(browser.has_value());
  // Shows that the browser's key works before the change, so its refusal further down can be put
  // down to set_token.
  ASSERT_TRUE(state->access->credential_valid(browser->key));

  // One call does three things: the new key is accepted, the old one is refused, and keys issued
  // to browsers under the old token stop working.
  ASSERT_TRUE(state->access->set_token("second-key-0123456789").has_value());
  EXPECT_FALSE(state->access->credential_valid(kKey));
  EXPECT_TRUE(state->access->credential_valid("second-key-0123456789"));
  EXPECT_EQ(state->access->token(), "second-key-0123456789");
  EXPECT_FALSE(state->access->credential_valid(browser->key));
  EXPECT_FALSE(state->access->credential_valid(""));

  // devices.json can no longer be written: its folder has become a file.
  std::filesystem::rename(support(), temp / "moved");
  test_support::write_text(support(), "");
  // A token that cannot be stored must not take effect in memory either. Otherwise the running
  // relay would accept the third key while the last devices.json written, now under the moved
  // folder, still belongs to the second.
  const auto failed = state->access->set_token("third-key-0123456789");
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(state->access->token(), "second-key-0123456789");
  EXPECT_TRUE(state->access->credential_valid("second-key-0123456789"));
}

TEST_F(RelayStateTest, CapabilitiesAreTwoRandomUuidsAndNameTheirChat) {
  const auto state = build(support());
  // Two UUIDs are 32 bytes. In base64url without padding the first 30 bytes give 40 characters and
  // the last 2 give 3, so 43 in all.
  const std::regex form("^[A-Za-z0-9_-]{43}$");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto capability = state->access->capabilities->mint("chat-" + std::to_string(i));
    ASSERT_TRUE(std::regex_match(capability, form)) << capability;
    const auto bytes = base::base64::decode_url(capability);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 32u);
    // Each half of 16 bytes is a UUID of its own. The version is in the upper four bits of its
    // byte 6 and the variant in the upper two of its byte 8; for the second half these are bytes
    // 22 and 24.
    for (const std::size_t half : {0u, 16u}) {
      EXPECT_EQ(static_cast<std::uint8_t>((*bytes)[half + 6]) >> 4, 4);     // version 4
      EXPECT_EQ(static_cast<std::uint8_t>((*bytes)[half + 8]) >> 6, 0b10);  // variant
    }
    // insert() reports false for a value already in the set, so a repeated capability fails the
    // test.
    EXPECT_TRUE(seen.insert(capability).second);
  }

  // The first request for a chat makes its capability and later ones return the same text. Looking
  // it up the other way needs the exact text: one character short finds nothing.
  const auto a = state->access->capabilities->capability_for("a");
  EXPECT_EQ(state->access->capabilities->capability_for("a"), a);
  EXPECT_EQ(state->access->capabilities->session_of(a), "a");
  EXPECT_EQ(state->access->capabilities->session_of(""), std::nullopt);
  EXPECT_EQ(state->access->capabilities->session_of(a.substr(1)), std::nullopt);

  // Rebinding moves the existing capability to another chat without changing its text, so whoever
  // holds it can go on using it. The old chat is left with none.
  EXPECT_EQ(state->access->capabilities->rebind("a", "b"), a);
  EXPECT_EQ(state->access->capabilities->session_of(a), "b");
  EXPECT_FALSE(state->access->capabilities->has("a"));
  // Chat a has nothing left to move. The call then returns nothing and must not make a new
  // capability for c as a side effect.
  EXPECT_EQ(state->access->capabilities->rebind("a", "c"), std::nullopt);
  EXPECT_FALSE(state->access->capabilities->has("c"));

  // Revoking goes by chat, and the capability first made for a belongs to b by now.
  state->access->capabilities->revoke("b");
  EXPECT_EQ(state->access->capabilities->session_of(a), std::nullopt);
  EXPECT_FALSE(state->access->credential_valid(a));  // a capability is no credential
}

TEST_F(RelayStateTest, DocumentSessionsComeFromPendingChatsThenTheDirectory) {
  const auto state = build(support());
  // Both refusals carry status 403; the text alone tells an empty id from an unknown one.
  // container_of has no error to give and answers both with nothing.
  EXPECT_EQ(state->sessions.list->document_session(""), std::unexpected(relay::ApiError{403, "session is required"}));
  EXPECT_EQ(state->sessions.list->document_session("nope"), std::unexpected(relay::ApiError{403, "session not found"}));
  EXPECT_EQ(state->sessions.list->container_of(""), std::nullopt);
  EXPECT_EQ(state->sessions.list->container_of("nope"), std::nullopt);

  core::session::SessionMeta created;
  created.id = "new";
  created.cwd = "/work";
  created.name = "Untitled chat";
  created.container.emplace();
  created.container->name = "box";
  // No directory snapshot has been applied yet, so this chat can only be found among the pending
  // ones.
  state->sessions.chats->insert_pending(created);
  EXPECT_EQ(state->sessions.list->document_session("new"), created);
  EXPECT_EQ(state->sessions.list->container_of("new")->name, "box");

  core::session::SessionMeta listed;
  listed.id = "listed";
  listed.cwd = "/srv";
  // Written out and parsed again, which gives the element as plain JSON, the form in which a
  // snapshot carries it.
  const auto element = nlohmann::json::parse(core::session::to_json(listed).dump());
  auto unreadable = element;
  // Without its cwd the element still has a matching id but no longer reads as a session.
  unreadable.erase("cwd");
  // nlohmann turns a brace list of pairs with text keys into an object and other lists into an
  // array. The snapshot is therefore an object whose sessions array holds
  // {"id":7,"sessionId":"listed"} and then the readable element.
  hold_directory(*state, {{"sessions", {{{"id", 7}, {"sessionId", "listed"}}, element}}}, 1);
  EXPECT_EQ(state->sessions.list->document_session("listed"), listed);  // an element whose id is no text is passed over
  EXPECT_EQ(state->sessions.list->container_of("listed"), std::nullopt);  // listed, but not in a container

  // Both elements have the id "listed". The search settles on the first match and gives nothing
  // when that one fails to read; it does not go on to the good one behind it.
  hold_directory(*state, {{"sessions", {unreadable, element}}}, 2);
  EXPECT_EQ(state->sessions.directory->session("listed"), std::nullopt);  // the first match does not read
}

TEST_F(RelayStateTest, BookkeepingOperations) {
  const auto state = build(support());
  // Asking twice for a topic must give the same lock, or two holders would not exclude each other.
  // Two topics of one chat have separate locks, so work on one need not wait for the other.
  EXPECT_EQ(state->sessions.topics->lock("session:a"), state->sessions.topics->lock("session:a"));
  EXPECT_NE(state->sessions.topics->lock("session:a"), state->sessions.topics->lock("transcript:a"));

  // The result says whether the working set changed, not what it holds now: repeating a value
  // gives false both for true and for false.
  EXPECT_TRUE(state->sessions.chats->set_working("a", true));
  EXPECT_FALSE(state->sessions.chats->set_working("a", true));
  EXPECT_EQ(state->sessions.chats->working_chats(), std::set<std::string>{"a"});
  EXPECT_TRUE(state->sessions.chats->set_working("a", false));
  EXPECT_FALSE(state->sessions.chats->set_working("a", false));

  EXPECT_FALSE(state->sessions.topics->invalid("directory"));
  state->sessions.topics->invalidate("directory");
  EXPECT_TRUE(state->sessions.topics->invalid("directory"));

  const auto lookup = relay::server::EmptyLookup().find("x");
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error(), pi::error::Error::refused("session x is owned by agentd"));
}

TEST_F(RelayStateTest, EventsOfTheSharedSinkReachTheEventsChannelWhichIsTakenOnce) {
  const auto state = build(support());
  // Sent before anyone has taken the receiver. The channel keeps the event, so try_receive() below
  // finds it without waiting.
  state->sessions.legacy->sink()("chat", nlohmann::json{{"type", "agent_end"}});
  auto events = state->events->take_events();
  ASSERT_TRUE(events.has_value());
  // Taking hands the receiver over, so a second taker gets nothing and events cannot be split
  // between two readers.
  EXPECT_FALSE(state->events->take_events().has_value());
  const auto event = events->try_receive();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->first, "chat");
  EXPECT_EQ(event->second.at("type"), "agent_end");

  EXPECT_TRUE(state->events->take_state_events().has_value());
  EXPECT_FALSE(state->events->take_state_events().has_value());
}

TEST_F(RelayStateTest, BrowserChangesAreBroadcastOnTheirChat) {
  const auto state = build(support());
  auto client = state->hub->attach(std::nullopt, 0, std::chrono::steady_clock::now());
  ASSERT_TRUE(client.has_value());
  // The announcer replaces the type with browser_changed, adds the chat as sessionId and keeps the
  // other fields. A value that is no object has no fields to set and goes out as it is.
  state->features.browser->announcer()("chat", {{"type", "old"}, {"url", "https://example.test"}});
  state->features.browser->announcer()("chat", "not an object");
  // Both announcements were made before this call, so a single receive() has to bring them
  // together and in order.
  const auto messages = base::async::block_on(runtime.executor(), client->receiver->receive()).messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].value(),
            nlohmann::json::parse(R"({"type":"browser_changed","sessionId":"chat","url":"https://example.test"})"));
  EXPECT_EQ(messages[1].value(), "not an object");
  // Until a server runs, this is the configured port; serve() puts the listener's real port in its
  // place.
  EXPECT_EQ(state->features.browser->relay_port.load(), 43121);
}

TEST_F(RelayStateTest, TheProjectOfAWorkingDirectoryIsItsNearestRepository) {
  const auto state = build(support());
  const auto repo = (temp / "code" / "app").string();
  // An empty .git folder is enough to make a directory count as a repository here.
  std::filesystem::create_directories(temp / "code" / "app" / ".git");
  std::filesystem::create_directories(temp / "code" / "app" / "src" / "deep");
  std::filesystem::create_directories(temp / "loose" / "notes");
  const auto loose = (temp / "loose" / "notes").string();

  struct Case {
    std::string cwd;
    relay::state::Chats::Project expected;
  };
  // The search goes upwards from cwd: src/deep has no .git, nor has src, but app has one and gives
  // both name and path. Doubled slashes, "." and a trailing slash make no difference. Without a
  // repository above it a folder is its own project, which needs the temporary folder to lie
  // outside any repository. An empty path and the root have no last part to serve as a name and
  // become "Other".
  const std::vector<Case> cases = {
      {"", {"Other", ""}},
      {"/", {"Other", "/"}},
      {repo + "/src/deep", {"app", repo}},
      {repo + "//src/./deep/", {"app", repo}},
      {repo, {"app", repo}},
      {loose, {"notes", loose}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    EXPECT_EQ(state->sessions.chats->project_for(c.cwd), c.expected);
  }
  // Answers are kept for the exact text: a repository made later does not change them.
  std::filesystem::create_directories(temp / "loose" / ".git");
  // A new search would now find .git one level up and answer with the project "loose", so the old
  // answer shows that the kept one was used.
  EXPECT_EQ(state->sessions.chats->project_for(loose), (relay::state::Chats::Project{"notes", loose}));
}

}  // namespace
