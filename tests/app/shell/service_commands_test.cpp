// The commands that reach the coding service, through the dispatcher and a back end on the fake admin
// server: the one request each sends, what the page receives, and how failures reach the page.
#include "tests/app/shell/backend_dispatch.hpp"

namespace {

using nlohmann::json;
using test_support::desktop::json_answer;
using Operation = test_support::MemorySecretStore::Operation;

using shell_test::kBootstrap;
// As the service sends it (with a member the record does not know) and as the page gets it back.
constexpr const char* kGroup =
    R"({"machines":[{"id":"m1","name":"Mac","url":"http://127.0.0.1:4321","token":"t","local":true}],)"
    R"("machineName":"Mac","machineId":"m1","groupId":"","ownNames":{},"accountIds":[],"later":1})";
// The page's form of kGroup: the unknown `later` is gone, and so are the empty groupId, ownNames
// and accountIds. Answers are compared as text, so the order of the members counts too.
constexpr const char* kGroupView =
    R"({"machineId":"m1","machineName":"Mac","machines":[{"id":"m1","name":"Mac","url":"http://127.0.0.1:4321","token":"t","local":true}]})";
// The relay key after a rotation; it differs from k1, so the authorization header shows which key
// a request used.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";

using ServiceCommands = shell_test::BackendDispatch;

// Runs each command against one scripted answer and checks both sides: the request's method, path,
// body and key, and the exact text that the page gets.
TEST_F(ServiceCommands, EachSendsItsRequestAndWritesTheAnswerAgainForThePage) {
  struct Case {
    const char* command;
    json arguments;
    const char* method;
    const char* path;  // below /v1/desktop/
    const char* body;  // "" for none
    std::string answer;
    std::string page;
  };
  const std::string creation = std::string(R"({"code":"ABC","expiresAt":"2026-12-27T10:00:00Z","group":)") + kGroup + "}";
  // Has an unknown member `x` and an empty lastSync; neither appears in status_view.
  const std::string status = R"({"signedIn":true,"email":"a@b.test","lastSync":"","machines":2,"removed":1,"x":0})";
  const std::string status_view = R"({"signedIn":true,"email":"a@b.test","machines":2,"removed":1})";
  // The odd arguments are deliberate. The id "a/b c?.." must stay one path segment, so it travels
  // as a%2Fb%20c%3F%2E%2E; the code " ABC-123 " is sent with its spaces; an empty name is still
  // sent as a name. An account answer of "{}" becomes signedIn false with both counts 0.
  const Case cases[] = {
      {"bootstrap", json::object(), "GET", "bootstrap", "", kBootstrap, kBootstrap},
      {"machine_group", json::object(), "GET", "group", "", kGroup, kGroupView},
      {"create_machine_group", json::object(), "POST", "group/create", "{}", creation,
       std::string(R"({"code":"ABC","expiresAt":"2026-12-27T10:00:00Z","group":)") + kGroupView + "}"},
      {"join_machine_group", {{"code", " ABC-123 "}}, "POST", "group/join", R"({"code":" ABC-123 "})", kGroup, kGroupView},
      {"remove_machine", {{"machineId", "a/b c?.."}}, "POST", "group/remove/a%2Fb%20c%3F%2E%2E", "{}", kGroup, kGroupView},
      {"rename_machine", {{"machineId", "m2"}, {"name", ""}}, "POST", "group/rename/m2", R"({"name":""})", kGroup, kGroupView},
      {"rotate_machine_key", json::object(), "POST", "group/rotate", "{}", json(kKey).dump(), json(kKey).dump()},
      {"account_status", json::object(), "GET", "account", "", "{}", R"({"signedIn":false,"machines":0,"removed":0})"},
      {"account_sign_in", {{"password", "pw"}, {"email", "a@b.test"}}, "POST", "account/sign-in",
       R"({"email":"a@b.test","password":"pw"})", status, status_view},
      {"account_register", {{"email", "a@b.test"}, {"password", "pw"}}, "POST", "account/register",
       R"({"email":"a@b.test","password":"pw"})", R"({"message":"Check your mail","id":7})", R"({"message":"Check your mail"})"},
      {"account_sign_out", json::object(), "POST", "account/sign-out", "{}", status, status_view},
      {"account_sync", json::object(), "POST", "account/sync", "{}", status, status_view},
      {"account_restore", json::object(), "POST", "account/restore", "{}", status, status_view},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    server_.script(c.method, c.path, {json_answer(200, c.answer)});
    // The server's request list grows over the whole loop, so each case counts from here.
    const auto before = sent().size();
    EXPECT_EQ(answer_text(c.command, c.arguments), R"({"ok":true,"value":)" + c.page + "}");
    const auto requests = sent();
    // Stops the test if the command sent nothing or sent more than one request, as back() below
    // must be this case's own.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, std::string("/v1/desktop/") + c.path);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.headers.get("authorization").value_or(""), "Bearer k1");
  }
}

// The back end goes on using the key it holds until a 401, then reads the secret store once and
// repeats the request with what it finds there.
TEST_F(ServiceCommands, ANewRelayKeyIsReadAgainAfterTheServiceRefusesTheOldOne) {
  server_.script("POST", "group/rotate", {json_answer(200, json(kKey).dump())});
  EXPECT_EQ(call("rotate_machine_key"), resolved(kKey));
  // Rotating does not put the new key in this store, so the test does it in the service's place.
  secrets_->put("relay-master-key", kKey);
  // Forgets the earlier reads, so that the count at the end covers only the one after the refusal.
  secrets_->clear_calls();
  server_.script("GET", "group", {json_answer(401, R"({"error":"invalid access key"})"), json_answer(200, kGroup)});
  EXPECT_EQ(call("machine_group")["ok"], true);
  const auto requests = sent();
  // The rotation, the refused group request and its repeat.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].headers.get("authorization").value_or(""), "Bearer k1");
  EXPECT_EQ(requests[2].headers.get("authorization").value_or(""), std::string("Bearer ") + kKey);
  EXPECT_EQ(secrets_->count(Operation::get), 1u);
}

TEST_F(ServiceCommands, FailuresReachThePageAsOneText) {
  struct Case {
    const char* command;
    std::vector<test_support::http::ScriptedAnswer> answers;
    std::string text;
    std::size_t requests;
  };
  // A 401 costs two requests because the call is repeated after the key is read again. An error
  // text is passed on even when it is empty; a body that is not JSON, or whose error is not a
  // string, gives the general sentence instead.
  const Case cases[] = {
      {"account_status", {json_answer(401, R"({"error":"invalid access key"})")}, "invalid access key", 2},
      {"account_status", {json_answer(409, R"({"error":""})")}, "", 1},
      {"account_status", {json_answer(500, "not json")}, "coding service refused the request", 1},
      {"account_status", {json_answer(500, R"({"error":5})")}, "coding service refused the request", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    server_.script("GET", "account", c.answers);
    const auto before = sent().size();
    EXPECT_EQ(call(c.command), refused(c.text));
    EXPECT_EQ(sent().size(), before + c.requests);
  }
  // The status is 200, but the empty group lacks its members, so the answer cannot be read as a
  // group creation.
  server_.script("POST", "group/create", {json_answer(200, R"({"code":"ABC","group":{}})")});
  const auto invalid = call("create_machine_group");
  // Only the start is compared; the rest is the reader's own detail.
  EXPECT_TRUE(invalid["error"].get<std::string>().starts_with("coding service returned invalid data: ")) << invalid;

  // Arguments of the wrong kind send nothing.
  const auto before = sent().size();
  EXPECT_EQ(call("join_machine_group", {{"code", 5}}),
            refused("invalid args `code` for command `join_machine_group`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(call("rename_machine", {{"machineId", "m1"}}),
            refused("invalid args `name` for command `rename_machine`: command rename_machine missing required key name"));
  // Both calls fail while their arguments are read, before a request is made.
  EXPECT_EQ(sent().size(), before);
}

}  // namespace
