// POST /api/documents on the relay's real route table: the strict request, the operations confined to
// the chat's working directory, what the root listing says the chat made, and the announcements.
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "core/session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/routes/documents/made.hpp"
#include "relay/state/chats.hpp"
#include "tests/relay/routes/scripted_daemon.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::documents {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::write_text;

// Posts operations to the documents endpoint of a running relay and checks the replies, the files
// and the messages sent to the hub's clients. start() registers a chat whose working directory is
// a temporary folder, post() names that chat in a header, and listen() with heard() collects the
// announcements. MadeList adds a scripted daemon that supplies a transcript, since a root listing
// joins the files changed since the chat began with those the transcript says were written. The
// last tests call the two helpers behind that list, began and written_paths, on their own.
constexpr const char* kKey = "documents-master-key-0123";
// The first refusal case sends one byte more than this and expects 413, so it has to move with the
// route's own limit.
constexpr std::size_t kBodyLimit = 12'587'008;

// A version-7 UUID whose time stamp is `at`.
std::string uuid7(std::chrono::system_clock::time_point at) {
  // The time fills the first 48 bits, which is twelve hex digits; the buffer has a thirteenth
  // place for the terminator. With 0x01890a5dac96 milliseconds the id begins 01890a5d-ac96-7abc,
  // where the 7 is the version. The remaining digits are fixed, so two calls for the same
  // millisecond give the same id.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  char digits[13];
  std::snprintf(digits, sizeof digits, "%012llx", static_cast<unsigned long long>(millis));
  const std::string t(digits);
  return t.substr(0, 8) + "-" + t.substr(8, 4) + "-7abc-8def-0123456789ab";
}

// Sets the access time along with the modification time, since utimes takes both. Microseconds are
// split into seconds and a rest: 1,500,000 becomes 1 and 500,000. A failed ASSERT here leaves only
// this helper, and the calling test runs on.
void set_modified(const std::filesystem::path& file, std::chrono::system_clock::time_point at) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
  const timeval times[2] = {{micros / 1'000'000, micros % 1'000'000}, {micros / 1'000'000, micros % 1'000'000}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// The shape written_paths looks for in a transcript: an object of type toolCall with a tool name
// and its arguments.
json tool_call(const std::string& name, json arguments) {
  return {{"type", "toolCall"}, {"name", name}, {"arguments", std::move(arguments)}};
}

// A relay whose one chat works in `work`; the chat is one being created, as the documents route
// finds it first.
class DocumentsRoute : public ::testing::Test {
 protected:
  // Must run before any request, since it creates the relay and the chat that post() refers to.
  // Tests may put files in the working directory earlier, because an existing folder is accepted.
  void start(const std::string& session_id, std::optional<pi::agentd::AgentdConfig> agentd = std::nullopt) {
    std::filesystem::create_directories(work);
    session = session_id;
    relay = std::make_unique<test_support::relay::RelayHarness>(test_support::relay::HarnessOptions{
        .support = temp / "support", .key = kKey, .agentd = std::move(agentd)});
    core::session::SessionMeta meta;
    meta.id = session_id;
    meta.cwd = work.string();
    relay->state().sessions.chats->insert_pending(meta);
  }

  // The extra headers are added after the two that each request carries; they don't replace them.
  test_support::http::Answer post(const std::string& body, std::vector<base::http::HeaderField> extra = {}) {
    std::vector<base::http::HeaderField> headers = {{"authorization", std::string("Bearer ") + kKey},
                                                    {"x-pelorin-session", session}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    auto answer = test_support::http::fetch(relay->port(), "POST", "/api/documents", headers, body);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(test_support::http::Answer{});
  }

  json post_json(const std::string& body) {
    const auto answer = post(body);
    EXPECT_EQ(answer.status, 200) << body << " → " << answer.body;
    // Parsing without exceptions turns a broken body into a discarded value, so the test goes on
    // to its own checks instead of ending in a throw.
    return json::parse(answer.body, nullptr, false);
  }

  // Every client of the hub hears the announcements.
  HubAttachment listen() {
    // Tests attach before they send the request whose announcement they want to read.
    auto attachment = relay->state().hub->attach(std::nullopt, 0, std::chrono::steady_clock::now());
    EXPECT_TRUE(attachment.has_value());
    return std::move(*attachment);
  }

  // The relay's status passes run beside the route and may broadcast at any time: their messages are
  // no announcements and are passed over.
  std::vector<json> heard(HubAttachment& attachment, std::chrono::milliseconds wait = 200ms) {
    // One deadline covers the whole loop, so a run of status messages can't stretch the wait. A
    // check that nothing was announced therefore takes the full wait, 200 ms by default.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto pending = base::async::block_on(runtime.executor(),
                                           base::async::with_deadline(attachment.receiver->receive(), deadline));
      // Nothing arrived in time; the empty list is what the "announce nothing" checks look for.
      if (!pending) return {};
      std::vector<json> announced;
      for (const auto& frame : pending->messages) {
        auto message = frame.value();
        if (message.value("type", "") != "session_status") announced.push_back(std::move(message));
      }
      // A batch made up of status messages is dropped and the wait goes on. The first batch with
      // an announcement ends it, so anything that arrives later needs another call.
      if (!announced.empty()) return announced;
    }
  }

  test_support::TempDir temp;
  // Built from temp, so it has to be declared after it.
  std::filesystem::path work = temp / "work";
  std::string session;
  base::async::Runtime runtime{1};  // outlives the relay, which may hold a daemon connection made on it
  std::unique_ptr<test_support::relay::RelayHarness> relay;
};

TEST_F(DocumentsRoute, RefusalsComeInTheirOrder) {
  start("chat-1");
  struct Case {
    std::string name;
    std::vector<base::http::HeaderField> headers;
    std::string body;
    int status;
    std::string error;
  };
  // Each case could also fail a later check, which is what fixes the order. The oversized body has
  // no key either and still gets 413, and the empty object sent for chat-2 gets 403 although its
  // missing path would give 409 in a known chat.
  const std::vector<Case> cases = {
      {"a body over the limit before the credentials", {}, std::string(kBodyLimit + 1, ' '), 413, ""},
      {"no credentials", {}, "{}", 401, "invalid access key"},
      {"an unknown member", {{"x-pelorin-session", "chat-1"}}, R"({"operation":"read","path":"notes.md","extra":1})",
       400, "invalid document request"},
      {"a null member", {{"x-pelorin-session", "chat-1"}}, R"({"operation":null})", 400, "invalid document request"},
      {"a member of another type", {{"x-pelorin-session", "chat-1"}}, R"({"context":"yes"})", 400,
       "invalid document request"},
      {"text after the body", {{"x-pelorin-session", "chat-1"}}, R"({} {})", 400, "invalid document request"},
      // The documents service judges the path before the operation.
      {"no operation", {{"x-pelorin-session", "chat-1"}}, " {} ", 409,
       "document path must stay inside this chat's working directory"},
      {"an unknown operation", {{"x-pelorin-session", "chat-1"}}, R"({"operation":"rename","path":"a.md"})", 409,
       "unknown document operation"},
      {"a chat nobody made", {{"x-pelorin-session", "chat-2"}}, "{}", 403, "session not found"},
  };
  for (const auto& c : cases) {
    std::vector<base::http::HeaderField> headers = c.headers;
    // A case without headers stands for a caller without credentials; the cases that name a chat
    // get the key here.
    if (!headers.empty()) headers.push_back({"authorization", std::string("Bearer ") + kKey});
    const auto answer = test_support::http::fetch(relay->port(), "POST", "/api/documents", headers, c.body);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    // An empty error means that only the status is checked, as for the oversized body.
    if (!c.error.empty()) {
      EXPECT_EQ(answer->body, (json{{"error", c.error}}.dump() + "\n")) << c.name;
    }
  }
}

TEST_F(DocumentsRoute, OperationsStayInsideTheWorkingDirectoryAndAnnounceTheirChanges) {
  start("chat-1");
  write_text(temp / "secret.md", "outside\n");
  std::filesystem::create_directories(work / "docs");
  // The link's own path lies inside the working directory and only its target lies outside, so
  // comparing the text of the path would not catch it.
  std::filesystem::create_symlink(temp / "secret.md", work / "escape.md");
  auto client = listen();

  // The array form gives the members by position.
  const auto created = post_json(R"(["create","docs/plan.md","# Plan\n"])");
  EXPECT_EQ(created["markdown"], "# Plan\n");
  EXPECT_EQ(test_support::read_text(work / "docs/plan.md"), "# Plan\n");
  const json announced_open = {{"open", true}, {"path", "docs/plan.md"}, {"sessionId", "chat-1"}, {"type", "document_changed"}};
  EXPECT_EQ(heard(client), std::vector<json>{announced_open});

  const auto read = post_json(R"({"operation":"read","path":"docs/plan.md"})");
  post_json(R"({"operation":"list","path":"docs"})");
  EXPECT_TRUE(heard(client).empty()) << "read and list announce nothing";

  // The write hands back the revision that the read returned, pasted in as JSON just as it came,
  // whatever its type.
  post_json(R"({"operation":"write","path":"docs/plan.md","markdown":"# Plan 2\n","revision":)" +
            read["revision"].dump() + "}");
  const auto panel = post(R"({"operation":"open","path":"docs/plan.md"})", {{"x-pelorin-document-ui", "true"}});
  EXPECT_EQ(panel.status, 200);
  json announced = announced_open;
  // A create asks clients to open the document; a plain write, and an open sent with the
  // document-ui header, are announced with open set to false.
  announced["open"] = false;
  // Both requests have finished before this reads, so their two messages are already waiting and
  // are expected in one batch.
  EXPECT_EQ(heard(client), (std::vector<json>{announced, announced}));

  // Three ways out of the folder, a parent step, an absolute path and a link, each tried with
  // three operations: nine requests, all refused with 409.
  for (const std::string& path : std::vector<std::string>{"../secret.md", (temp / "secret.md").string(), "escape.md"}) {
    for (const std::string operation : {"read", "write", "create"}) {
      const json body = {{"operation", operation}, {"path", path}, {"markdown", "# Overwritten\n"}};
      const auto refused = post(body.dump());
      EXPECT_EQ(refused.status, 409) << operation << " " << path << ": " << refused.body;
      EXPECT_NE(json::parse(refused.body, nullptr, false).value("error", ""), "") << refused.body;
    }
  }
  // The refused writes and creates carried other text, so the unchanged file shows that none of
  // them got through.
  EXPECT_EQ(test_support::read_text(temp / "secret.md"), "outside\n");
  EXPECT_TRUE(heard(client).empty()) << "failed requests announce nothing";
}

TEST_F(DocumentsRoute, MediaIsServedAsBytesThatArePassiveAndResolveKeepsEachReferencesPlace) {
  start("chat-1");
  // The eight-byte PNG signature followed by plain text; the test needs the type to be recognised,
  // not a picture that can be decoded.
  write_text(work / "picture.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  write_text(work / "notes.md", "# Notes\n");
  auto client = listen();

  const auto picture = post(R"({"operation":"media","path":"picture.png"})");
  ASSERT_EQ(picture.status, 200) << picture.body;
  EXPECT_EQ(picture.body, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  std::vector<std::string> names;
  for (const auto& field : picture.headers.fields()) names.push_back(field.name);
  const std::vector<std::string> expected = {"content-type", "cache-control", "x-content-type-options",
                                             "content-security-policy"};
  // Looks for the four headers side by side and in this order; other headers may stand before or
  // after them.
  EXPECT_TRUE(std::search(names.begin(), names.end(), expected.begin(), expected.end()) != names.end());
  EXPECT_EQ(picture.headers.get("content-type"), "image/png");
  EXPECT_EQ(picture.headers.get("cache-control"), "no-store");
  EXPECT_EQ(picture.headers.get("x-content-type-options"), "nosniff");
  // With nosniff a browser keeps to the declared type, and with sandbox a file opened as a page of
  // its own can't run scripts.
  EXPECT_EQ(picture.headers.get("content-security-policy"), "sandbox");
  EXPECT_EQ(post(R"({"operation":"media","path":"../outside.png"})").status, 409);

  const auto resolved = post_json(
      R"({"operation":"resolve","references":[{"text":"notes.md"},{"text":"missing.md"},{"text":"picture.png"}]})");
  ASSERT_EQ(resolved["resolved"].size(), 3u) << resolved;
  EXPECT_EQ(resolved["resolved"][0]["path"], "notes.md");
  // A reference that leads nowhere keeps its place as null, so the answer at each index belongs to
  // the reference at that index.
  EXPECT_TRUE(resolved["resolved"][1].is_null());
  EXPECT_EQ(resolved["resolved"][2]["path"], "picture.png");
  EXPECT_TRUE(heard(client).empty());
}

// The chat's transcript comes from a daemon in the test process.
class MadeList : public DocumentsRoute {
 protected:
  // The daemon is set up before the relay that is given the same configuration, so it is there
  // when the relay connects. It supplies the given messages for transcript.get and leaves other
  // methods to the scripted daemon's own handling.
  void start_with_transcript(const std::string& session_id, json messages) {
    daemon = std::make_unique<relay_test::ScriptedDaemon>(
        environment.config(), [messages = std::move(messages)](const json& call) -> std::optional<json> {
          if (call.value("method", "") != "transcript.get") return std::nullopt;
          return test_support::result(call, true, {{"messages", messages}});
        });
    start(session_id, environment.config());
    // Connected here, on the test's runtime: the harness serves requests on a runtime of its own that
    // ends before the relay's session manager lets go of its connection.
    ASSERT_TRUE(base::async::block_on(runtime.executor(), relay->state().sessions.rpc->client()).has_value());
  }

  test_support::AgentdEnvironment environment;
  // Members of the derived class are destroyed before those of the base, so the daemon ends while
  // the relay still exists.
  std::unique_ptr<relay_test::ScriptedDaemon> daemon;
};

TEST_F(MadeList, ChangedFilesComeFirstThenTheTranscriptsWritesLatestFirst) {
  // The chat's id will carry this moment, an hour ago, and the file times below are set on either
  // side of it.
  const auto began_at = std::chrono::system_clock::now() - 1h;
  std::filesystem::create_directories(work / "out");
  for (const std::string name : {"a.md", "b.md", "c.md", "d.md", "e.md"}) write_text(work / "out" / name, "x\n");
  write_text(work / "report.md", "# Report\n");
  write_text(work / "old.md", "# Old\n");
  write_text(work / "earlier.md", "# Earlier\n");
  write_text(work / "sub/deep.md", "# Deep\n");
  // Changed before the chat began, so this file and earlier.md can reach the list only through the
  // transcript.
  set_modified(work / "old.md", began_at - 1h);
  set_modified(work / "earlier.md", began_at - 1h);
  // Five minutes later than the files in out, which puts report.md ahead of that folder.
  set_modified(work / "report.md", began_at + 10min);
  for (const std::string name : {"a.md", "b.md", "c.md", "d.md", "e.md"}) set_modified(work / "out" / name, began_at + 5min);
  // Old, and only read in the transcript, so it must not appear at all.
  set_modified(work / "sub/deep.md", began_at - 1h);

  // One character more than the longest path accepted; the last test of this file shows that 1024
  // still passes.
  const std::string long_path(1025, 'p');
  // old.md is written in the first message and earlier.md edited in the second, so latest first
  // gives earlier.md and then old.md. The read call and the overlong path add nothing.
  start_with_transcript(
      uuid7(began_at),
      json::array({{{"role", "assistant"}, {"content", json::array({tool_call("write", {{"path", "old.md"}})})}},
                   {{"role", "assistant"},
                    {"content", json::array({tool_call("edit", {{"file_path", "earlier.md"}}),
                                             tool_call("read", {{"path", "sub/deep.md"}}),
                                             tool_call("write", {{"path", "out/a.md"}}),
                                             tool_call("write", {{"path", long_path}}),
                                             tool_call("write", {{"path", 7}, {"file_path", "report.md"}})})}}}));

  const auto root = post_json(R"({"operation":"list","path":"."})");
  std::vector<std::string> made;
  for (const auto& entry : root["made"]) made.push_back(entry["path"]);
  // Changed since the start: report.md, then the folder out (more than four of its files changed);
  // then the writes, latest first, without out/a.md (inside a listed folder) and report.md (listed).
  EXPECT_EQ(made, (std::vector<std::string>{"report.md", "out", "earlier.md", "old.md"})) << root["made"];
  EXPECT_EQ(root["made"][1]["directory"], true);

  // Only the root listing carries the made member; a listing of a subfolder has none.
  EXPECT_FALSE(post_json(R"({"operation":"list","path":"out"})").contains("made"));
}

TEST_F(MadeList, FortyChangedFilesLeaveTheTranscriptUnasked) {
  const auto began_at = std::chrono::system_clock::now() - 1h;
  // All of these were written just now, after the chat began, and there are more of them than the
  // list holds.
  for (int i = 0; i < 45; ++i) write_text(work / ("note-" + std::to_string(i) + ".md"), "x\n");
  start_with_transcript(uuid7(began_at), json::array({tool_call("write", {{"path", "note-1.md"}})}));
  const auto root = post_json(R"({"operation":"list"})");
  EXPECT_EQ(root["made"].size(), kMadeLimit);
  // The changed files alone fill the list, so the daemon is not asked for a transcript that could
  // add nothing.
  EXPECT_TRUE(daemon->calls("transcript.get").empty());
}

TEST_F(MadeList, AChatOfAnotherIdGetsOnlyItsWritesAndNothingMadeMeansNoMember) {
  write_text(work / "plan.md", "# Plan\n");
  // This id holds no time, so there is no start to compare file times with, and plan.md is listed
  // because the transcript names it. gone.md was never on disk and is left out.
  start_with_transcript("not-a-uuid", json::array({tool_call("write", {{"path", "plan.md"}}),
                                                   tool_call("write", {{"path", "gone.md"}})}));
  const auto root = post_json(R"({"operation":"list","path":""})");
  EXPECT_EQ(root["made"], json::parse(R"([{"directory":false,"path":"plan.md"}])")) << root;
  std::filesystem::remove(work / "plan.md");
  // With its last file gone the member is absent, not an empty array.
  EXPECT_FALSE(post_json(R"({"operation":"list","path":"."})").contains("made"));
}

TEST(MadeParts, TheBeginningIsReadOnlyFromVersionSevenIds) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // The first twelve hex digits, 01890a5d and ac96, are the milliseconds since 1970; the next line
  // shows that the dashes are optional.
  EXPECT_EQ(began("01890a5d-ac96-774b-bcce-b302099a8057"), system_clock::time_point(milliseconds(0x01890a5dac96)));
  EXPECT_EQ(began("01890a5dac96774bbcceb302099a8057"), system_clock::time_point(milliseconds(0x01890a5dac96)));
  // In turn: a version-4 id, an id one digit short, one with a character that is not hex, an empty
  // string and a plain name.
  for (const char* other : {"01890a5d-ac96-474b-bcce-b302099a8057", "01890a5d-ac96-774b-bcce-b302099a805",
                            "0189Xa5d-ac96-774b-bcce-b302099a8057", "", "chat-1"}) {
    EXPECT_EQ(began(other), std::nullopt) << other;
  }
}

TEST(MadeParts, WrittenPathsAreCollectedDepthFirstInMemberNameOrder) {
  // This JSON type keeps members sorted by name, so a is visited before b although b is written
  // first. In a, path wins over file_path. In c, the outer object is itself a tool call and has no
  // arguments; the search doesn't go on into its content, so inner.md is missing. In d, arguments
  // given as an array yield nothing, while a path of exactly 1024 characters is kept.
  const json transcript = {
      {"b", json::array({tool_call("write", {{"path", "2.md"}}), tool_call("edit", {{"file_path", "3.md"}})})},
      {"a", {{"nested", tool_call("edit", {{"path", "1.md"}, {"file_path", "ignored.md"}})}}},
      {"c", {{"type", "toolCall"}, {"name", "write"}, {"content", tool_call("write", {{"path", "inner.md"}})}}},
      {"d", json::array({tool_call("write", json::array({"x.md"})), tool_call("write", {{"path", std::string(1024, 'p')}})})},
  };
  EXPECT_EQ(written_paths(transcript), (std::vector<std::string>{"1.md", "2.md", "3.md", std::string(1024, 'p')}));
}

}  // namespace
}  // namespace relay::routes::documents
