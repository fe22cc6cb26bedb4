// GET /api/sessions and GET /api/sessions/{id} on the relay's real route table: the held directory
// or the refresh's error, and transcripts from a daemon in the test process.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "core/session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/routes/sessions/routes.hpp"
#include "relay/state/directory.hpp"
#include "tests/relay/routes/scripted_daemon.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::sessions {
namespace {

using nlohmann::json;

constexpr const char* kKey = "sessions-master-key-0123";
const base::http::HeaderField kMaster{"authorization", std::string("Bearer ") + kKey};

// A chat summary as the daemon writes it: every member of the record.
json chat(const std::string& id, const std::string& cwd) {
  // Going through SessionMeta and to_text keeps the test's chats in step with the record: a member
  // added there appears here without a change.
  core::session::SessionMeta meta;
  meta.id = id;
  meta.cwd = cwd;
  meta.name = "Chat " + id;
  return json::parse(core::session::to_text(meta));
}

TEST(SessionsList, WithoutASnapshotTheRefreshErrorIsAnsweredAndWithOneTheHeldList) {
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay({.support = temp / "support", .key = kKey});
  const auto unreachable = test_support::http::fetch(relay.port(), "GET", "/api/sessions", {kMaster});
  ASSERT_TRUE(unreachable.has_value());
  // The directory holds nothing yet, so the list has to come from a refresh, which fails here.
  // Just the error class is checked, not one exact status.
  EXPECT_GE(unreachable->status, 400);
  // Parsing with exceptions off turns a body that is not JSON into a discarded value, for which
  // contains() is false, so the check fails with the body printed instead of throwing.
  EXPECT_TRUE(json::parse(unreachable->body, nullptr, false).contains("error")) << unreachable->body;

  pi::agentd::StateFrame frame;
  frame.t = "state";
  frame.topic = "directory";
  frame.seq = 1;
  frame.snapshot = json{{"sessions", json::array({chat("C1", temp.path().string())})}};
  // The frame goes straight into the relay's directory, with no daemon connection. From here on
  // the list is answered from this held snapshot.
  relay.state().sessions.directory->apply(frame);
  for (const char* method : {"GET", "HEAD"}) {
    const auto held = test_support::http::fetch(relay.port(), method, "/api/sessions", {kMaster});
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->status, 200) << method << held->body;
    EXPECT_EQ(held->headers.get("content-type"), "application/json; charset=utf-8");
    // An answer to HEAD carries no body, so the content is compared for GET alone.
    if (std::string(method) == "GET") {
      EXPECT_TRUE(held->body.starts_with(R"({"sessions":[{"id":"C1",)")) << held->body;
      EXPECT_EQ(json::parse(held->body)["sessions"].size(), 1u);
    }
  }
  // The held list is still there, but without a key the request must get 401 and not the list.
  const auto refused = test_support::http::fetch(relay.port(), "GET", "/api/sessions");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
}

TEST(SessionsTranscript, EveryFormOfThePathNamesTheSameChat) {
  test_support::TempDir temp;
  test_support::AgentdEnvironment environment;
  // The input carries members that the answer leaves out or moves: an empty provider and a false
  // isError on m1, and on m2 a role written before the id.
  const json messages = json::parse(R"([
    {"id":"m1","role":"user","timestamp":"2026-01-01T00:00:00Z","content":"hello","provider":"","isError":false},
    {"role":"toolResult","id":"m2","timestamp":"2026-01-01T00:00:01Z","content":[{"type":"text","text":"ok"}],
     "toolName":"read","toolCallId":"t1","isError":true,"durationMs":12,"provider":"p"}])");
  relay_test::ScriptedDaemon daemon(environment.config(), [&](const json& call) -> std::optional<json> {
    // Other calls get the daemon's default empty success, so this script needs to know
    // transcript.get alone.
    if (call.value("method", "") != "transcript.get") return std::nullopt;
    const auto id = call["params"].value("sessionId", "");
    if (id == "missing") return test_support::failure(call, "not_found", "session not found: missing");
    return test_support::result(call, true, {{"session", chat(id, temp.path().string())}, {"messages", messages}});
  });
  base::async::Runtime runtime{1};  // outlives the relay, which keeps the daemon connection made on it
  test_support::relay::RelayHarness relay({.support = temp / "support", .key = kKey, .agentd = environment.config()});
  // Connects to the daemon before any request is sent, so a failed connection stops the test here
  // and is not mistaken for a routing fault below.
  ASSERT_TRUE(base::async::block_on(runtime.executor(), relay.state().sessions.rpc->client()).has_value());

  // The comparison is on text, so member order counts. The empty provider and the false isError of
  // m1 are gone, while m2 keeps its provider and its true isError. Inside content, text comes
  // before type, because nlohmann::json sorts the keys of an object.
  const std::string expected_messages =
      R"("messages":[{"id":"m1","role":"user","timestamp":"2026-01-01T00:00:00Z","content":"hello"},)"
      R"({"id":"m2","role":"toolResult","timestamp":"2026-01-01T00:00:01Z","content":[{"text":"ok","type":"text"}],)"
      R"("provider":"p","toolCallId":"t1","toolName":"read","isError":true,"durationMs":12}]})" "\n";
  // The last form is percent-encoded: %2Fabc%2Fmessages decodes to /abc/messages, which loses its
  // suffix and slashes and leaves abc.
  for (const char* path : {"/api/sessions/abc", "/api/sessions/abc/", "/api/sessions/abc/messages",
                           "/api/sessions/%2Fabc%2Fmessages"}) {
    const auto got = test_support::http::fetch(relay.port(), "GET", path, {kMaster});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 200) << path << got->body;
    EXPECT_TRUE(got->body.starts_with(R"({"session":{"id":"abc",)")) << path << got->body;
    EXPECT_TRUE(got->body.ends_with(expected_messages)) << path << got->body;
  }
  // The answers alone would not show which id was asked for, so the daemon's record of the calls
  // is checked as well.
  for (const auto& call : daemon.calls("transcript.get")) EXPECT_EQ(call["params"]["sessionId"], "abc");

  // Here "messages" is the chat's id and not the suffix, because no id stands before it.
  ASSERT_EQ(test_support::http::fetch(relay.port(), "GET", "/api/sessions/messages", {kMaster})->status, 200);
  EXPECT_EQ(daemon.calls("transcript.get").back()["params"]["sessionId"], "messages");

  struct Refusal {
    const char* method;
    const char* path;
    // Whether the request carries the master key.
    bool device;
    int status;
    std::string error;
  };
  // The two rows for the bare path differ only in the key: without it the answer is 401, so the
  // caller is checked before the id. The daemon's "session not found: missing" reaches the client
  // without the id at its end.
  for (const auto& r : std::vector<Refusal>{{"GET", "/api/sessions/", true, 400, "session id is required"},
                                            {"GET", "/api/sessions/", false, 401, "invalid access key"},
                                            {"GET", "/api/sessions//messages", true, 400, "session id is required"},
                                            {"HEAD", "/api/sessions/abc", true, 405, ""},
                                            {"GET", "/api/sessions/missing", true, 404, "session not found"}}) {
    std::vector<base::http::HeaderField> headers;
    if (r.device) headers.push_back(kMaster);
    const auto got = test_support::http::fetch(relay.port(), r.method, r.path, headers);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, r.status) << r.method << " " << r.path;
    // The HEAD row has no error text, so its body is not compared.
    if (!r.error.empty()) {
      EXPECT_EQ(got->body, (json{{"error", r.error}}.dump() + "\n")) << r.path;
    }
  }
}

TEST(SessionsTranscript, TheIdIsThePathWithoutItsMessagesSuffixAndSlashes) {
  // The suffix counts only with its slash: "/messages" leaves an empty id, while "messages" is an
  // id itself. Other inner slashes are kept, so "abc/other" stays whole, and a path of slashes
  // alone comes out empty, which the route answers with 400.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},       {"abc/", "abc"},     {"/abc/messages", "abc"}, {"abc/messages", "abc"},
      {"messages", "messages"}, {"abc/other", "abc/other"}, {"/messages", ""},  {"", ""}, {"///", ""}};
  for (const auto& [rest, id] : cases) EXPECT_EQ(session_id_from(rest), id) << rest;
}

}  // namespace
}  // namespace relay::routes::sessions
