// The API's refusals and its idempotent intake, with no agent daemon behind it: the tasks that the
// intake starts fail on their own, which these tests do not look at.
#include "relay/code/presentation.hpp"
#include "store/code/store.hpp"
#include "tests/relay/code/code_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace code_test {
namespace {

// Gives each test a running relay, a workspace folder and the token of `agent`, a principal with
// all actions whose launches are limited to that workspace. Tests that need a weaker principal
// enrol one themselves.
class CodeIntakeTest : public CodeApiTest {
 protected:
  void SetUp() override {
    start(std::nullopt);
    root = workspace("work");
    token = enrol("agent", {"*"}, {root.string()});
  }
  std::filesystem::path root;
  std::string token;
};

TEST_F(CodeIntakeTest, EnrolmentAndRevocationNeedTheOwnerSocket) {
  // The root is enrolled through a link, and the answer below must name the folder behind it:
  // roots are resolved before they are recorded, so later checks compare real paths.
  std::filesystem::create_symlink(root, temp.path() / "via-link");
  const auto enrolled = call(Via::socket, "POST", "/v1/code/principals", {},
                             json{{"id", "cli"}, {"actions", {"get"}}, {"allowed_roots", {(temp.path() / "via-link").string()}}});
  ASSERT_EQ(enrolled.status, 201);
  // Compared as a whole, so the defaults count as well: a request without `all_sessions` and
  // `label` gets false and an empty string, and an extra member in the answer would fail the test.
  EXPECT_EQ(enrolled.body["principal"],
            json({{"actions", {"get"}}, {"all_sessions", false}, {"allowed_roots", {root.string()}}, {"id", "cli"}, {"label", ""}}));
  const auto cli = enrolled.body["token"].get<std::string>();
  EXPECT_EQ(cli.size(), 64u);
  EXPECT_EQ(cli.find_first_not_of("0123456789abcdef"), std::string::npos);

  struct Case {
    Via via;
    const char* method;
    const char* target;
    json body;
    int status;
    std::string error;
  };
  // None of these calls passes a token, yet the TCP rows get 403 and not 401: the socket rule is
  // applied before any credential is asked for. In the last row, revoking an id that was never
  // enrolled still answers 200, and its colon is not objected to, whereas enrolling `a/b` is
  // refused for its id.
  const Case cases[] = {
      {Via::tcp, "POST", "/v1/code/principals", {{"id", "x"}, {"actions", {"*"}}, {"allowed_roots", json::array()}}, 403,
       "scope_denied: principal enrollment requires the owner Unix socket"},
      {Via::tcp, "DELETE", "/v1/code/principals/cli", nullptr, 403,
       "scope_denied: principal revocation requires the owner Unix socket"},
      {Via::socket, "POST", "/v1/code/principals", {{"id", "x"}, {"actions", {"delete"}}, {"allowed_roots", json::array()}},
       400, "bad_request: invalid principal/action"},
      {Via::socket, "POST", "/v1/code/principals", {{"id", "a/b"}, {"actions", {"*"}}, {"allowed_roots", json::array()}},
       400, "bad_request: invalid principal/action"},
      {Via::socket, "POST", "/v1/code/principals", {{"id", "x"}, {"actions", {"*"}}}, 400,
       "bad_request: missing field `allowed_roots`"},
      {Via::socket, "DELETE", "/v1/code/principals/a:b", nullptr, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A null body in the table means that the request is sent without one, as the DELETE rows
    // need.
    const auto reply = call(c.via, c.method, c.target, {}, c.body.is_null() ? std::nullopt : std::optional(c.body));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.error(), c.error);
  }

  // The refused TCP revocation in the table named this same principal, so a 200 here also shows
  // that the refusal left its token working.
  EXPECT_EQ(get(cli, "/v1/code/health").status, 200);
  const auto revoked = call(Via::socket, "DELETE", "/v1/code/principals/cli");
  EXPECT_EQ(revoked.body, json({{"principal_id", "cli"}, {"revoked", true}}));
  // A revoked token gets the same answer as a missing one, so a caller cannot tell from it that
  // the principal once existed.
  const auto after = get(cli, "/v1/code/health");
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, json({{"error", "invalid_credential: scoped code principal required"}}));
}

TEST_F(CodeIntakeTest, CredentialsBodiesAndUnknownRoutes) {
  struct Case {
    const char* method;
    const char* target;
    std::string token;
    std::string body;  // raw
    int status;
    std::string error;
  };
  // Pairs of rows fix the order of the checks. Broken JSON without a token gives 400, so the body
  // is parsed before the credential is looked at. An unknown route gives 401 without a token and
  // 404 with one, so the credential comes before the route. The empty command_id is reported
  // although `/` lies outside the allowed root, so it comes before the folder check.
  const Case cases[] = {
      {"GET", "/v1/code/health", "", "", 401, "invalid_credential: scoped code principal required"},
      {"POST", "/v1/code/sessions", "", "{not json", 400, ""},
      {"POST", "/v1/code/health", token, "", 404, "not_found: health"},
      {"GET", "/v1/code/principals", token, "", 404, "not_found: principals"},
      {"GET", "/v1/code/sessions/s1/open", token, "", 404, "not_found: sessions/s1/open"},
      {"GET", "/v1/code/sessions/s1/open", "", "", 401, "invalid_credential: scoped code principal required"},
      {"GET", "/v1/code/sessions/s1/", token, "", 404, "not_found: sessions/s1/"},
      {"GET", "/v1/code/sessions/s1/messages/more", token, "", 404, "not_found: sessions/s1/messages/more"},
      {"GET", "/v1/code/sessionsx", token, "", 404, "not_found: sessionsx"},
      {"DELETE", "/v1/code/principals", token, "", 404, "not_found: principals"},
      {"POST", "/v1/code/sessions", token, R"(["c1"])", 400,
       "bad_request: invalid length 2, expected struct CreateSession with 7 elements"},
      {"POST", "/v1/code/sessions", token, R"({"command_id":"c1"})", 400, "bad_request: missing field `cwd`"},
      {"POST", "/v1/code/sessions", token, R"({"command_id":"","cwd":"/"})", 400, "bad_request: command_id required"},
      {"GET", "/v1/code/commands/nothing", token, "", 404, "command_not_found: nothing"},
      {"GET", "/v1/code/sessions/gone", token, "", 404, "session_not_found: gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    // Uses the connection directly because some bodies are not valid JSON and could not be passed
    // as a `json` value.
    auto connection = test_support::http::Connection::tcp(tcp_port);
    ASSERT_TRUE(connection);
    std::vector<base::http::HeaderField> headers;
    if (!c.token.empty()) headers.push_back({"authorization", "Bearer " + c.token});
    const auto answer = connection->request(c.method, c.target, headers, c.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    const auto body = json::parse(answer->body);
    // An empty `error` in the table leaves the parser's own wording open and requires just the
    // prefix.
    if (c.error.empty()) {
      EXPECT_TRUE(body["error"].get<std::string>().starts_with("bad_request: ")) << answer->body;
    } else {
      EXPECT_EQ(body, json({{"error", c.error}}));
      EXPECT_EQ(answer->headers.get("content-type"), "application/json; charset=utf-8");
    }
  }
  // The scheme is matched with its capital letter: the same valid token after `bearer` is refused.
  const auto lower = call(Via::tcp, "GET", "/v1/code/health", {}, std::nullopt, {{"authorization", "bearer " + token}});
  EXPECT_EQ(lower.status, 401);
}

TEST_F(CodeIntakeTest, LaunchFoldersAreCheckedAgainstTheRoots) {
  std::filesystem::create_directories(root / "app");
  std::filesystem::create_directories(temp.path() / "workshop");
  test_support::write_text(root / "file", "x");
  struct Case {
    std::filesystem::path cwd;
    int status;
    std::string error;
  };
  // `workshop` begins with the letters of the root's name, `work`, so a plain text prefix test
  // would let it in; the check has to respect path components. `file` lies inside the root and
  // passes the scope check, then fails because it is no directory.
  const Case cases[] = {
      {root, 202, ""},
      {root / "app", 202, ""},
      {temp.path() / "workshop", 403, "scope_denied: initial launch directory"},
      {root / "file", 400, "workspace_unavailable: not a directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    // Each launch needs its own command_id, c0 to c3. With a reused one, the differing `cwd` would
    // be answered with a conflict instead of the folder check.
    const auto reply = post(token, "/v1/code/sessions", {{"command_id", "c" + std::to_string(n++)}, {"cwd", c.cwd}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.error(), c.error);
  }
}

TEST_F(CodeIntakeTest, RepeatedCommandsGetTheirFirstReceipt) {
  const auto first = post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}, {"text", "hello"}});
  ASSERT_EQ(first.status, 202);
  EXPECT_EQ(first.body["status"], "accepted");
  EXPECT_EQ(first.body["revision"], 1);
  EXPECT_EQ(first.body["result"], nullptr);
  EXPECT_EQ(first.body["session_id"].get<std::string>().size(), 36u);

  // Members in another order: the same payload, so the first receipt as stored, whatever its state now.
  auto raw = test_support::http::Connection::tcp(tcp_port);
  ASSERT_TRUE(raw);
  // Written by hand because `json` keeps object members sorted and could not send `text` ahead of
  // `cwd`.
  const auto again = raw->request("POST", "/v1/code/sessions", {{"authorization", "Bearer " + token}},
                                  R"({"text":"hello","cwd":")" + root.string() + R"(","command_id":"c1"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 202);
  const auto stored = get(token, "/v1/code/commands/c1").body;
  // Only the ids are compared with the first answer, since the session's task works in the
  // background and may have changed the status meanwhile.
  EXPECT_EQ(json::parse(again->body)["session_id"], first.body["session_id"]);
  EXPECT_EQ(json::parse(again->body)["run_id"], first.body["run_id"]);
  EXPECT_EQ(stored["command_id"], "c1");
  // The repeat must not have created a second session.
  EXPECT_EQ(relay->features.code->sessions("agent", false)->size(), 1u);

  // The same id with `bye` instead of `hello` is a different payload, so it is refused rather than
  // answered with the stored receipt.
  const auto other = post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}, {"text", "bye"}});
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.error(), "command_id_conflict: command_id_conflict");

  // Answers are compact with sorted members.
  auto compact = test_support::http::Connection::tcp(tcp_port);
  // Compared as raw text, because parsing would lose both the spacing and the order of the
  // members.
  const auto text = compact->request("GET", "/v1/code/commands/c1", {{"authorization", "Bearer " + token}});
  EXPECT_TRUE(text->body.starts_with(R"({"command_id":"c1","delegation_id":"","event_cursor":)")) << text->body;
}

// Each accepted command raises the session's revision by one: the creation gives 1, the three
// steers 2, 3 and 4. The numbers expected further down depend on this count, so another command
// added in between shifts them.
TEST_F(CodeIntakeTest, ExpectedRevisionsAndRunIds) {
  const auto created = post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}});
  const auto session = created.body["session_id"].get<std::string>();
  const auto commands = "/v1/code/sessions/" + session + "/commands";
  for (const auto* id : {"s1", "s2", "s3"}) {
    const auto steer = post(token, commands, {{"command_id", id}, {"action", "steer"}, {"text", "go"}});
    ASSERT_EQ(steer.status, 202) << steer.body.dump();
    EXPECT_EQ(steer.body["run_id"], created.body["run_id"]);  // a steer keeps the session's run
  }
  // The caller expects 3 while the session is at 4, so the prompt is refused, and the error
  // carries the current revision for a retry.
  const auto stale = post(token, commands, {{"command_id", "p1"}, {"action", "prompt"}, {"expected_revision", 3}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error(), "revision_conflict: 4");
  // Without `expected_revision` no comparison is made. The result is 5 and not 6, so the refused
  // p1 used up no revision; unlike a steer, a prompt starts a new run.
  const auto prompt = post(token, commands, {{"command_id", "p2"}, {"action", "prompt"}});
  EXPECT_EQ(prompt.body["revision"], 5);
  EXPECT_NE(prompt.body["run_id"], created.body["run_id"]);

  struct Case {
    json body;
    int status;
    std::string error;
  };
  // `create` and `resolve_interaction` have routes of their own and are not taken as commands on a
  // session. The -1 row leaves the message open and checks the status alone.
  const Case refused[] = {
      {{{"command_id", "x1"}, {"action", "create"}}, 400, "bad_request: invalid action or command_id"},
      {{{"command_id", "x2"}, {"action", "resolve_interaction"}}, 400, "bad_request: invalid action or command_id"},
      {{{"command_id", "x/3"}, {"action", "prompt"}}, 400, "bad_request: invalid action or command_id"},
      {{{"command_id", "x4"}, {"action", "prompt"}, {"expected_revision", -1}}, 400, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body.dump());
    const auto reply = post(token, commands, c.body);
    EXPECT_EQ(reply.status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(reply.error(), c.error);
    }
  }
  // Shows two separate checks. `prompt` fails because the action was not granted; `steer` was
  // granted but fails because the session belongs to `agent`, even though both principals have the
  // same root.
  const auto getter = enrol("getter", {"get", "steer"}, {root.string()});
  EXPECT_EQ(post(getter, commands, {{"command_id", "g1"}, {"action", "prompt"}}).error(), "scope_denied: prompt");
  EXPECT_EQ(post(getter, commands, {{"command_id", "g2"}, {"action", "steer"}}).error(), "scope_denied: session owner");
  // An interaction that was never opened is reported as expired, not as unknown.
  EXPECT_EQ(post(token, "/v1/code/interactions/i1/resolve", {{"command_id", "r1"}, {"response", "yes"}}).error(),
            "interaction_expired: i1");
}

TEST_F(CodeIntakeTest, ReadsWithoutASession) {
  EXPECT_EQ(get(token, "/v1/code/health").body,
            json({{"native_coding_access", true}, {"ok", true}, {"protocol", "code/v1"}}));
  const auto capabilities = get(token, "/v1/code/capabilities").body;
  // An exact count, so adding or removing an action means changing it here too.
  EXPECT_EQ(capabilities["actions"].size(), 15u);
  EXPECT_EQ(capabilities["principal"]["id"], "agent");
  EXPECT_TRUE(capabilities["service_instance"].get<std::string>().ends_with(":43121"));

  post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}});
  // The events are written in the background, so the paging checks have to wait until the log
  // holds at least one.
  ASSERT_TRUE(eventually([&] { return !get(token, "/v1/code/events").body["events"].empty(); }));
  // An `after` that is no number is not refused. `next_cursor` is the `seq` of the last event
  // handed out, the place from which the next page goes on.
  const auto page = get(token, "/v1/code/events?after=abc&limit=1").body;
  EXPECT_EQ(page["events"].size(), 1u);
  EXPECT_EQ(page["next_cursor"], page["events"][0]["seq"]);
  const auto json_page = call(Via::tcp, "GET", "/v1/code/events", token, std::nullopt, {{"accept", "application/json"}});
  EXPECT_TRUE(json_page.body.contains("next_cursor"));

  // Reading and listing are separate rights: `get` alone does not open the session list.
  const auto lister = enrol("lister", {"get"}, {});
  EXPECT_EQ(get(lister, "/v1/code/sessions").error(), "scope_denied: list");
  const auto listed = get(token, "/v1/code/sessions").body["sessions"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["ui_url"], "http://127.0.0.1:43121/?session=" + listed[0]["session_id"].get<std::string>());
}

TEST_F(CodeIntakeTest, OpenNeedsAPollingDesktop) {
  const auto created = post(token, "/v1/code/sessions", {{"command_id", "c1"}, {"cwd", root}});
  const auto open = "/v1/code/sessions/" + created.body["session_id"].get<std::string>() + "/open";
  const auto refused = post(token, open, json::object());
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.error(), "ui_required: Pelorin sh desktop is disconnected");
  // Stands in for a desktop's poll by setting its time directly. The request below has to follow
  // within the presence window, which the queue's own tests put at five seconds.
  relay->features.code_presentation->lock()->last_poll = std::chrono::steady_clock::now();
  const auto queued = post(token, open, json::object());
  EXPECT_EQ(queued.status, 202);
  EXPECT_EQ(queued.body["status"], "queued");
}

}  // namespace
}  // namespace code_test
