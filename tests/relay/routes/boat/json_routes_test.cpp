// The seven JSON routes under /api/boat on the relay's route table, against the fake sandbox service
// and, where a VM must be made ready, the real sshd.
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>

#include "relay/boat/summary.hpp"
#include "relay/server/router.hpp"
#include "tests/relay/routes/boat/boat_relay.hpp"
#include "tests/support/base/broken_entropy.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/nested_json.hpp"

namespace relay::routes::boat {
namespace {

using nlohmann::json;
using test_support::http::ScriptedAnswer;

// Serialises the body here, so a test hands the fake service exact JSON bytes under the JSON
// content type, with no delay set.
ScriptedAnswer json_answer(std::uint16_t status, const json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump(), .delay = {}};
}

std::string file_text(const std::filesystem::path& path) { return test_support::read_text(path); }

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class BoatRoutes : public BoatRelay {};

TEST_F(BoatRoutes, TheCallerIsKnownBeforeAnythingElse) {
  // A real capability, but for chat-b. Sent with a session header naming chat-a it is known yet
  // out of scope, which is why that case expects 403 where an unknown bearer gets 401.
  const std::string other_chat = relay.state().access->capabilities->capability_for("chat-b");
  struct Case {
    const char* method;
    const char* target;
    Headers headers;
    int status;
    const char* error;  // nullptr: no body to look at
  };
  // The relay key alone does not identify a caller: it also needs a session header, and one of
  // only a space and a tab counts as absent. The anonymous POSTs without an ID or a body still
  // answer 401 rather than 400, which shows that the caller is checked before the input.
  const Case cases[] = {
      {"GET", "/api/boat", {}, 401, "invalid access key"},
      {"GET", "/api/boat", {{"authorization", std::string("Bearer ") + kRelayKey}}, 401, "invalid access key"},
      {"GET", "/api/boat", {{"authorization", std::string("Bearer ") + kRelayKey}, {"x-pelorin-session", " \t"}}, 401,
       "invalid access key"},
      {"GET", "/api/boat", {{"authorization", "Bearer " + other_chat}, {"x-pelorin-session", "chat-a"}}, 403,
       "capability is scoped to another session"},
      {"POST", "/api/boat/create", {{"authorization", "Bearer nobody"}}, 401, "invalid access key"},
      {"POST", "/api/boat/desktop?id=bx_a1", {}, 401, "invalid access key"},
      {"POST", "/api/boat/action?id=bx_a1&action=stop", {}, 401, "invalid access key"},
      {"POST", "/api/boat/ensure", {}, 401, "invalid access key"},
      {"POST", "/api/boat/detach", {}, 401, "invalid access key"},
      {"GET", "/api/boat/stream?id=bx_a1", {}, 401, "invalid access key"},
      // The listing's GET registration takes HEAD too; the guard refuses it once the caller is known.
      {"HEAD", "/api/boat", device(), 405, nullptr},
      {"GET", "/api/boat/ensure", device(), 405, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto answer = call(c.method, c.target, c.headers);
    EXPECT_EQ(answer.status, c.status);
    if (c.error) {
      EXPECT_EQ(json_of(answer), (json{{"error", c.error}}));
    }
  }
  // The body limit of the HTTP layer comes before the route's own checks.
  EXPECT_EQ(call("POST", "/api/boat/attach", {}, std::string(::relay::server::kBodyLimit + 1, ' ')).status, 413);
  // Covers every request above at once: neither a refused caller, a wrong method nor an oversized
  // body may cost a call to the service.
  EXPECT_TRUE(boat.calls().empty());
}

TEST_F(BoatRoutes, TheListShowsADeviceEveryVmAndAnAgentItsChatsOwn) {
  // Five entries for the filter to sort out: index 0 will be owned, 1 has no ID, 2 has an ID that
  // is no string, 3 belongs to nobody and 4 will be bound. The odd ones must neither fail the
  // listing nor reach an agent.
  const json listed = json::array({{{"id", "bx_a1"}, {"state", "running"}, {"vcpu", 2}},
                                   {{"name", "no id"}},
                                   {{"id", 7}, {"name", "number id"}},
                                   {{"id", "bx_b2"}},
                                   {{"id", "bx_c3"}, {"extra", true}}});
  boat.list(listed);
  // Two different ways for a VM to become the chat's own: a grant in the owners' record, and a
  // binding without any grant. The agent's listing below has to honour both.
  ASSERT_TRUE(service().owners().grant("bx_a1", "chat-a"));
  ASSERT_TRUE(service().bindings().bind("chat-a", {.sandbox_id = "bx_c3", .remote_cwd = "/srv"}));
  const json binding = {{"remoteCwd", "/srv"}, {"sandboxId", "bx_c3"}};

  // The expected machines go through the relay's own summary function, so this test fixes which
  // entries are listed and in what order, not how an entry is summarised.
  json all = json::array();
  for (const auto& entry : listed) all.push_back(::relay::boat::summary(entry));
  EXPECT_EQ(json_of(call("GET", "/api/boat", device())), (json{{"binding", binding}, {"machines", all}}));
  // The inner list of two objects becomes a JSON array, since its first element is not a string.
  // The malformed entries 1 and 2 and the ownerless 3 are left out for an agent, though the device
  // saw all five.
  EXPECT_EQ(json_of(call("GET", "/api/boat", agent())),
            (json{{"binding", binding}, {"machines", {all[0], all[4]}}}));
  EXPECT_EQ(json_of(call("GET", "/api/boat", agent("chat-b"))), (json{{"binding", nullptr}, {"machines", json::array()}}));
  // One service call for each of the three listings, chat-b's empty one included, so the relay
  // does not answer from an earlier listing.
  EXPECT_EQ(boat.count("GET /sandboxes"), 3u);
}

TEST_F(BoatRoutes, TheListAnswersAServiceFailureWithTheBinding) {
  // The binding is the relay's own record, so it has to be in the answer even when the service
  // cannot be asked.
  ASSERT_TRUE(service().bindings().bind("chat-a", {.sandbox_id = "bx_c3", .remote_cwd = "/srv"}));
  {
    // Scoped to this block so that the key is back for the second half; otherwise that half would
    // meet the sign-in error again instead of the connection error.
    test_support::ScopedVariable signed_out{"BOAT_API_KEY", std::nullopt};
    const auto answer = call("GET", "/api/boat", device());
    // A failed listing is still a 200: the error travels inside the body, next to the binding and
    // an empty machines array.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(json_of(answer), (json{{"binding", {{"remoteCwd", "/srv"}, {"sandboxId", "bx_c3"}}},
                                     {"error", "Boat is not signed in: set BOAT_API_KEY or run `boat login`"},
                                     {"machines", json::array()}}));
  }
  // Points the relay at a local port where no service is expected to listen. Only the start of the
  // message is compared below, because the rest depends on how the connection failed.
  test_support::ScopedVariable away{"BOAT_API_URL", "http://127.0.0.1:9"};
  const auto down = json_of(call("GET", "/api/boat", device()));
  EXPECT_TRUE(down["error"].get<std::string>().starts_with("Boat API unreachable: ")) << down;
  EXPECT_EQ(down["machines"], json::array());
  EXPECT_TRUE(boat.calls().empty());
}

TEST_F(BoatRoutes, AttachRefusesBadInputBeforeAnyCall) {
  struct Case {
    std::string target;
    Headers headers;
    std::string body;
    int status;
    const char* error;
  };
  // An empty body passes as no body and fails only on the missing ID, while a single space is
  // refused as not being an object. The body's sandboxId wins over the query: bx_a1 in the query
  // does not rescue bx_A1 in the body. The last case is well formed and fails on ownership alone,
  // since an agent may not attach a VM that its chat does not own.
  const Case cases[] = {
      {"/api/boat/attach", device(), "[]", 400, "request body must be a JSON object"},
      {"/api/boat/attach", device(), " ", 400, "request body must be a JSON object"},
      {"/api/boat/attach", device(), "", 400, "sandboxId must be a bx_ sandbox id"},
      {"/api/boat/attach?id=bx_", device(), "", 400, "sandboxId must be a bx_ sandbox id"},
      {"/api/boat/attach?id=BX_A1", device(), "", 400, "sandboxId must be a bx_ sandbox id"},
      {"/api/boat/attach?id=bx_a1", device(), R"({"sandboxId":"bx_A1"})", 400, "sandboxId must be a bx_ sandbox id"},
      {"/api/boat/attach?id=bx_a1", device(), R"({"remoteCwd":"srv"})", 400, "remoteCwd must be an absolute path"},
      {"/api/boat/attach?id=bx_a1", device(), R"({"remoteCwd":"/srv\tx"})", 400, "remoteCwd must be an absolute path"},
      {"/api/boat/attach?id=bx_a1", agent(), "", 403, "that Boat VM belongs to another chat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    const auto answer = call("POST", c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json_of(answer), (json{{"error", c.error}}));
  }
  // All nine refusals are decided inside the relay, without asking the service whether the VM
  // exists.
  EXPECT_TRUE(boat.calls().empty());
}

TEST_F(BoatRoutes, AttachBindsAReadyVmAndDetachLeavesItsOwners) {
  serve_vm("bx_test1");
  // The query names bx_other, but the body's ID is taken, with its surrounding spaces trimmed off,
  // giving bx_test1.
  const auto attached = call("POST", "/api/boat/attach?id=bx_other", device(), R"({"sandboxId":"  bx_test1 "})");
  ASSERT_EQ(attached.status, 200) << attached.body;
  // No remoteCwd was sent, so the binding falls back to /home/user.
  EXPECT_EQ(json_of(attached), (json{{"binding", {{"remoteCwd", "/home/user"}, {"sandboxId", "bx_test1"}}},
                                     {"sandbox", ::relay::boat::summary(boat.record("bx_test1"))}}));
  EXPECT_EQ(boat.count("POST /sandboxes/bx_test1/sshkey"), 1u) << "made ready first";
  const auto owners = file_text(temp / "support/boat-owners.json");
  // Compared as raw text, which fixes the two-space indent and the missing final newline. The same
  // string is used after the detach to show that the file has not changed by a byte.
  EXPECT_EQ(owners, "{\n  \"bx_test1\": [\n    \"chat-a\"\n  ]\n}");
  EXPECT_NE(file_text(temp / "support/boat.json").find("\"bx_test1\""), std::string::npos);

  // Now the chat's own, the VM is the agent's to attach again, with a folder of its choosing.
  const auto again = call("POST", "/api/boat/attach", agent(), R"({"sandboxId":"bx_test1","remoteCwd":" /srv/app// "})");
  ASSERT_EQ(again.status, 200) << again.body;
  // The folder is normalised before it is stored: \" /srv/app// \" loses its outer spaces and then
  // its trailing slashes, leaving /srv/app.
  EXPECT_EQ(json_of(again)["binding"], (json{{"remoteCwd", "/srv/app"}, {"sandboxId", "bx_test1"}}));

  // Detach does not read its body, so text that attach would answer with 400 does no harm here.
  EXPECT_EQ(json_of(call("POST", "/api/boat/detach", device(), "not even JSON")), (json{{"binding", nullptr}}));
  EXPECT_FALSE(service().bindings().binding("chat-a"));
  // Detaching removes the binding only. Ownership stays, and with it the agent's right to act on
  // the VM, as the last call of this test shows.
  EXPECT_EQ(file_text(temp / "support/boat-owners.json"), owners);
  // Detaching a chat that has no binding gives the same answer, so a client may repeat it freely.
  EXPECT_EQ(json_of(call("POST", "/api/boat/detach", device())), (json{{"binding", nullptr}}));
  EXPECT_EQ(call("POST", "/api/boat/action?id=bx_test1&action=status", agent()).status, 200) << "still owned";
}

TEST_F(BoatRoutes, EnsureAnswersHowToReachTheBoundVm) {
  // With nothing bound there is nothing to make ready, and even a refresh must not reach the
  // service.
  EXPECT_EQ(json_of(call("POST", "/api/boat/ensure?refresh=1", agent())), (json{{"binding", nullptr}}));
  EXPECT_TRUE(boat.calls().empty());

  serve_vm("bx_test1");
  // Bound through the service object instead of the attach route, because attach would already
  // have fetched an SSH key and upset the counts below.
  ASSERT_TRUE(service().bindings().bind("chat-a", {.sandbox_id = "bx_test1", .remote_cwd = "/home/user"}));
  const auto ready = call("POST", "/api/boat/ensure", agent());
  ASSERT_EQ(ready.status, 200) << ready.body;
  const auto ssh_folder = temp / "support/ssh";
  // The alias and both file names are derived from the sandbox ID: bx_test1 gives boat-bx_test1,
  // bx_test1.conf and bx_test1.known_hosts, the files lying under support/ssh.
  EXPECT_EQ(json_of(ready), (json{{"binding", {{"remoteCwd", "/home/user"}, {"sandboxId", "bx_test1"}}},
                                  {"sandbox", ::relay::boat::summary(boat.record("bx_test1"))},
                                  {"ssh",
                                   {{"address", ssh->endpoint()},
                                    {"alias", "boat-bx_test1"},
                                    {"configPath", (ssh_folder / "bx_test1.conf").string()},
                                    {"knownHostsPath", (ssh_folder / "bx_test1.known_hosts").string()},
                                    {"user", test_support::boat::SshServer::login_name()}}}}));
  // Kept, unless asked with exactly "refresh=1".
  EXPECT_EQ(call("POST", "/api/boat/ensure?refresh=true", device()).status, 200);
  // Still one key after two ensures: the first fetched it, and the second reused it because
  // refresh=true is not taken as a refresh.
  EXPECT_EQ(boat.count("POST /sandboxes/bx_test1/sshkey"), 1u);
  EXPECT_EQ(call("POST", "/api/boat/ensure?refresh=1", device()).status, 200);
  EXPECT_EQ(boat.count("POST /sandboxes/bx_test1/sshkey"), 2u);

  // A stopped VM makes ensure try a resume, and the scripted 409 lets that fail. The route does
  // not pass the service's status on: it answers 503 and keeps the 409 in the message.
  boat.script("bx_test1", {{{"state", "stopped"}}});
  boat.answer("POST /sandboxes/bx_test1/resume", json_answer(409, {{"message", "busy"}}));
  const auto refused = call("POST", "/api/boat/ensure", device());
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(json_of(refused), (json{{"error", "Boat 409: busy"}}));
}

// The owners' record is this Mac's own file: failing to write it is the relay's failure, not the service's.
TEST_F(BoatRoutes, AnOwnersRecordThatCannotBeWrittenFailsTheCreate) {
  // Puts a directory with a child where the owners' file belongs, so neither opening that path for
  // writing nor renaming a file over it can succeed.
  std::filesystem::create_directories(temp / "support/boat-owners.json/in-the-way");
  const auto made = call("POST", "/api/boat/create", device(), "{}");
  EXPECT_EQ(made.status, 500);
  EXPECT_NE(json_of(made)["error"].get<std::string>().find("write Boat owners"), std::string::npos) << made.body;
  // The grant must not survive in memory once writing it failed, or the relay would act on an
  // ownership that its file does not hold.
  EXPECT_FALSE(service().owners().owns("bx_new1", "chat-a"));
}

TEST_F(BoatRoutes, CreateForwardsWhatTheServiceTakesUnderAFreshKey) {
  // Mixes three kinds of fields: those the service takes, including explicit nulls, which must be
  // forwarded as null and not dropped; those meant for the relay alone (sandboxId, attach,
  // remoteCwd); and a name that is blank once trimmed.
  const auto made = call("POST", "/api/boat/create", device(),
                         R"({"type":"large","ttlSeconds":null,"noEnv":true,"failFast":false,"env":{"A":"1"},)"
                         R"("environment":null,"sandboxId":"bx_x","name":"  ","attach":"true","remoteCwd":"/srv"})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(json_of(made), (json{{"sandbox", ::relay::boat::summary(boat.record("bx_new1"))}}));
  EXPECT_EQ(call("POST", "/api/boat/create", device(), "").status, 200);
  const auto requests = boat.requests();
  ASSERT_EQ(requests.size(), 2u) << "a blank name is not set, and a text attach attaches nothing";
  // Both sides are parsed, so the order of the keys does not matter, but a field too many or too
  // few does.
  EXPECT_EQ(json::parse(requests[0].body),
            json::parse(R"({"env":{"A":"1"},"environment":null,"failFast":false,"noEnv":true,"ttlSeconds":null,"type":"large"})"));
  // An empty request body becomes an empty object for the service, not an empty payload.
  EXPECT_EQ(requests[1].body, "{}");
  // The shape of a random, version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (const auto& request : requests) EXPECT_TRUE(std::regex_match(request.idempotency_key, uuid)) << request.idempotency_key;
  // Two creates are two wishes. Were the key reused, a service honouring it could take the second
  // create for a repeat of the first and make no new VM.
  EXPECT_NE(requests[0].idempotency_key, requests[1].idempotency_key);
  EXPECT_TRUE(service().owners().owns("bx_new1", "chat-a"));
  EXPECT_TRUE(service().owners().owns("bx_new2", "chat-a"));
  // Creating makes the chat an owner but does not bind it; that takes a true \"attach\".
  EXPECT_FALSE(service().bindings().binding("chat-a"));
}

TEST_F(BoatRoutes, CreateNamesTheVmItOwnsAlready) {
  const auto named = call("POST", "/api/boat/create", device(), R"({"name":" box "})");
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(json_of(named)["sandbox"]["name"], "box");
  // The name goes out in a request of its own after the VM exists, which is why it is the body of
  // the last request and not part of the create.
  EXPECT_EQ(boat.requests().back().body, R"({"name":"box"})");

  // A rename that fails, or whose answer names no VM of this ID, leaves the VM as it was made.
  const ScriptedAnswer renames[] = {json_answer(500, json::object()), json_answer(200, {{"sandbox", {{"name", "lost"}}}}),
                                    json_answer(200, {{"sandbox", {{"id", "bx_other"}, {"name", "other"}}}})};
  // The fake service numbers its VMs in order and bx_new1 went to the create above, so the three
  // rounds get bx_new2, bx_new3 and bx_new4. An added create before this loop would shift these
  // IDs.
  int n = 1;
  for (const auto& rename : renames) {
    const std::string id = "bx_new" + std::to_string(++n);
    // Has to be scripted before the create, because the rename happens within that same call.
    boat.answer("PATCH /sandboxes/" + id, rename);
    const auto answer = call("POST", "/api/boat/create", agent(), R"({"name":"box"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The expected summary has no name: neither \"lost\", which came without an ID, nor \"other\",
    // which came with another VM's ID, may be shown for this VM.
    EXPECT_EQ(json_of(answer), (json{{"sandbox", ::relay::boat::summary({{"id", id}, {"state", "running"}})}}));
    EXPECT_TRUE(service().owners().owns(id, "chat-a")) << id;
  }
}

TEST_F(BoatRoutes, CreateRefusesWhatItMayNotSendOrCannotOwn) {
  struct Case {
    Headers headers;
    const char* body;
    std::optional<ScriptedAnswer> created;  // the service's answer, when the request gets that far
    int status;
    const char* error;
  };
  // The first four stop in the relay; the other four reach the service and fail on its answer. A
  // service error or a missing ID gives 503, a malformed ID 500. IDs become part of request paths
  // and file names, so one like bx_a1/../b must not get through.
  const Case cases[] = {
      {agent(), R"({"from":"snap-1"})", std::nullopt, 403, "from is set from the app, not from a chat"},
      {device(), R"({"environment":"my env"})", std::nullopt, 400, "environment must be a Boat name"},
      {device(), R"({"env":{"1A":"x"}})", std::nullopt, 400, "env must be an object of variable names to strings"},
      {device(), R"({"remoteCwd":"srv"})", std::nullopt, 400, "remoteCwd must be an absolute path"},
      {device(), "{}", json_answer(429, {{"error", {{"code", "quota"}, {"message", "too many"}}}}), 503,
       "Boat 429: quota: too many"},
      {device(), "{}", json_answer(200, {{"sandbox", {{"state", "provisioning"}}}}), 503, "Boat returned no sandbox id"},
      {device(), "{}", json_answer(200, {{"id", "BX_1"}}), 500, "Boat returned an invalid sandbox id"},
      {device(), "{}", json_answer(200, {{"sandbox", {{"id", "bx_a1/../b"}}}}), 500, "Boat returned an invalid sandbox id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.created) boat.answer("POST /sandboxes", *c.created);
    const auto answer = call("POST", "/api/boat/create", c.headers, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json_of(answer), (json{{"error", c.error}}));
  }
  // Four of the eight cases got as far as the service, the four with a scripted answer.
  EXPECT_EQ(boat.count("POST /sandboxes"), 4u);
  // A create that yields no usable ID must not leave an owner behind, not even an empty record.
  EXPECT_FALSE(std::filesystem::exists(temp / "support/boat-owners.json"));
}

// A relay made after the entropy source broke, so that its threads inherit the breakage.
struct RelayWithoutEntropy : BoatRelay {
  // The test framework's base class requires this override before the fixture can be constructed
  // by hand. Built that way, SetUp is not run either, so whatever create_is_refused uses has to be
  // ready after construction.
  void TestBody() override {}
  // Create answers 500 and asks the service nothing.
  bool create_is_refused() {
    const auto answer = call("POST", "/api/boat/create", device(), "{}");
    // Runs in the death test's child process, where an expectation would not be reported; the
    // framework shows this output if the exit code is wrong.
    std::cerr << answer.status << " " << answer.body << " calls: " << boat.calls().size() << "\n";
    return answer.status == 500 && boat.calls().empty() &&
           json_of(answer) == json{{"error", "could not make an idempotency key: Input/output error (os error 5)"}};
  }
};

// Breaks entropy for the whole process, so call it only in a child process that ends afterwards.
bool create_without_random_bytes() {
  test_support::break_entropy();
  return RelayWithoutEntropy().create_is_refused();
}

TEST(BoatRoutesDeathTest, CreateWithoutRandomBytesAsksTheServiceNothing) {
  // The child reports through its exit code, 0 for the expected refusal. _Exit leaves without
  // running static destructors or exit handlers, which belong to the parent's state.
  EXPECT_EXIT(std::_Exit(create_without_random_bytes() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(BoatRoutes, CreateCanAttachTheChatToTheNewVm) {
  // The chat is attached to bx_new1, the ID the create hands out, and not to this one.
  serve_vm("bx_unused");
  const auto made = call("POST", "/api/boat/create", agent(), R"({"attach":true,"remoteCwd":"/work"})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(json_of(made), (json{{"binding", {{"remoteCwd", "/work"}, {"sandboxId", "bx_new1"}}},
                                 {"sandbox", ::relay::boat::summary(boat.record("bx_new1"))}}));
  // An agent may attach in the same step as it creates, whereas the attach route refuses it a VM
  // that its chat does not own.
  EXPECT_EQ(service().bindings().binding("chat-a"), (store::BoatBinding{.sandbox_id = "bx_new1", .remote_cwd = "/work"}));
  EXPECT_EQ(boat.count("POST /sandboxes/bx_new1/sshkey"), 1u);
}

TEST_F(BoatRoutes, ActionsAskResumeStopAndExtend) {
  boat.running("bx_a1");
  // Needed for the agent's extend and stop calls further down; the table itself is sent as the
  // device, which needs no grant.
  ASSERT_TRUE(service().owners().grant("bx_a1", "chat-a"));
  const json running = ::relay::boat::summary(boat.record("bx_a1"));
  struct Case {
    std::string target;
    std::string body;
    int status;
    json answer;
    const char* call;  // the service call it makes last, if any
  };
  const json bad_action = {{"error", "action must be status, resume, stop or extend"}};
  const json bad_ttl = {{"error", "ttlSeconds must be a positive number or null"}};
  // ID and action may come from the query or the body, but an action present in the query wins
  // even when empty, and it is matched exactly, without trimming or case folding. For extend, 1e3
  // is refused although it equals 1000, because JSON reads it as a floating-point number. Leaving
  // ttlSeconds out is an error, unlike sending null.
  const Case cases[] = {
      {"/api/boat/action?id=bx_a1&action=status", "", 200, {{"sandbox", running}}, "GET /sandboxes/bx_a1"},
      {"/api/boat/action", R"({"sandboxId":"bx_a1","action":"status"})", 200, {{"sandbox", running}}, "GET /sandboxes/bx_a1"},
      {"/api/boat/action?id=bx_a1&action=", R"({"action":"status"})", 400, bad_action, nullptr},
      {"/api/boat/action?id=bx_a1&action=Stop", "", 400, bad_action, nullptr},
      {"/api/boat/action?id=bx_a1&action=%20stop", "", 400, bad_action, nullptr},
      {"/api/boat/action?id=bx_a1", "", 400, bad_action, nullptr},
      {"/api/boat/action?id=bx_a1&action=extend", R"({"ttlSeconds":0})", 400, bad_ttl, nullptr},
      {"/api/boat/action?id=bx_a1&action=extend", R"({"ttlSeconds":-5})", 400, bad_ttl, nullptr},
      {"/api/boat/action?id=bx_a1&action=extend", R"({"ttlSeconds":1.5})", 400, bad_ttl, nullptr},
      {"/api/boat/action?id=bx_a1&action=extend", R"({"ttlSeconds":"5"})", 400, bad_ttl, nullptr},
      {"/api/boat/action?id=bx_a1&action=extend", R"({"ttlSeconds":1e3})", 400, bad_ttl, nullptr},
      {"/api/boat/action?id=bx_a1&action=extend", "", 400, bad_ttl, nullptr},
      {"/api/boat/action?id=bx_b2&action=status", "", 503, {{"error", "Boat 404: not_found: no such sandbox"}}, "GET /sandboxes/bx_b2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    // Taken before each request so that a refused case can prove that it added no service call.
    const auto before = boat.calls().size();
    const auto answer = call("POST", c.target, device(), c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(json_of(answer), c.answer);
    const auto calls = boat.calls();
    if (c.call) {
      EXPECT_EQ(calls.back(), c.call);
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }

  // An explicit null is a valid lifetime and has to reach the service as null, not be dropped from
  // the body.
  const auto forever = call("POST", "/api/boat/action?id=bx_a1&action=extend", agent(), R"({"ttlSeconds":null})");
  EXPECT_EQ(forever.status, 200) << forever.body;
  EXPECT_EQ(boat.requests().back().body, R"({"ttlSeconds":null})");
  EXPECT_EQ(call("POST", "/api/boat/action?id=bx_a1&action=extend", agent(), R"({"ttlSeconds":3600})").status, 200);
  EXPECT_EQ(boat.requests().back().body, R"({"ttlSeconds":3600})");

  const auto stopped = call("POST", "/api/boat/action?id=bx_a1&action=stop", agent());
  EXPECT_EQ(json_of(stopped)["sandbox"]["state"], "stopped");
  const auto calls = boat.calls();
  // Stop is followed by a fresh read of the VM, and the state in the answer comes from that read.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"POST /sandboxes/bx_a1/stop", "GET /sandboxes/bx_a1"}));

  // The VM has to exist by now, so that the refusal can only come from ownership and not from the
  // service's 404.
  boat.running("bx_b2");
  EXPECT_EQ(json_of(call("POST", "/api/boat/action?id=bx_b2&action=stop", agent())),
            (json{{"error", "that Boat VM belongs to another chat"}}));
  EXPECT_EQ(boat.count("POST /sandboxes/bx_b2/stop"), 0u);
}

TEST_F(BoatRoutes, TheDesktopIsAnHttpsUrlAndCountsAsUse) {
  boat.running("bx_a1");
  EXPECT_EQ(json_of(call("POST", "/api/boat/desktop?id=bx_a1", device())), (json{{"url", "https://desk.example/bx_a1"}}));
  EXPECT_EQ(boat.calls().back(), "POST /sandboxes/bx_a1/desktop?theme=dark");
  EXPECT_EQ(boat.requests().back().body, "{}");
  EXPECT_EQ(call("POST", "/api/boat/desktop?id=bx_a1&vnc=1", device()).status, 200);
  // As with refresh, only the exact value 1 switches vnc on; vnc=true below gives the same call as
  // no flag at all.
  EXPECT_EQ(boat.calls().back(), "POST /sandboxes/bx_a1/desktop?vnc=1&theme=dark");
  EXPECT_EQ(call("POST", "/api/boat/desktop?id=bx_a1&vnc=true", device()).status, 200);
  EXPECT_EQ(boat.calls().back(), "POST /sandboxes/bx_a1/desktop?theme=dark");

  // This route takes the ID from the query alone, so a valid sandboxId in the body does not help.
  EXPECT_EQ(json_of(call("POST", "/api/boat/desktop", device(), R"({"sandboxId":"bx_a1"})")),
            (json{{"error", "sandboxId must be a bx_ sandbox id"}}));
  EXPECT_EQ(json_of(call("POST", "/api/boat/desktop?id=bx_a1", agent())), (json{{"error", "that Boat VM belongs to another chat"}}));
  // The baseline for the check at the end: bx_b2 has not been used before its desktop is asked
  // for.
  EXPECT_FALSE(service().last_used("bx_b2"));

  // A well-formed answer whose URL is http and not https is treated as no URL at all, hence the
  // 503.
  boat.answer("POST /sandboxes/bx_b2/desktop?theme=dark", json_answer(200, {{"desktopUrl", "http://desk.example/bx_b2"}}));
  const auto plain = call("POST", "/api/boat/desktop?id=bx_b2", device());
  EXPECT_EQ(plain.status, 503);
  EXPECT_EQ(json_of(plain), (json{{"error", "Boat returned no desktop URL; it may still be preparing"}}));
  EXPECT_TRUE(service().last_used("bx_b2")) << "touched before the call, whatever it answers";
}

// A sandbox service that nests its answer without end, broken or hostile, is answered as one whose
// body is no JSON: the relay answers and stays up, where copying the value for the summary would have
// overflowed the stack.
TEST_F(BoatRoutes, AnAnswerNestedWithoutEndReadsAsNoJson) {
  boat.running("bx_a1");
  ASSERT_TRUE(service().owners().grant("bx_a1", "chat-a"));
  const std::string deep = test_support::nested_arrays();
  struct Case {
    const char* target;
    const char* body;
    const char* service_call;
    std::string answer;
    int status;
  };
  // The two differ in what an unreadable answer means: status has nothing to show and gives 503,
  // while extend still succeeds with 200 when the PATCH was accepted but its body cannot be read.
  const Case cases[] = {
      {"/api/boat/action?id=bx_a1&action=status", "", "GET /sandboxes/bx_a1", R"({"sandbox":{"state":)" + deep + "}}",
       503},
      {"/api/boat/action?id=bx_a1&action=extend", R"({"ttlSeconds":60})", "PATCH /sandboxes/bx_a1",
       R"({"state":)" + deep + "}", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Each case runs twice, first with plain garbage to get a reference, then with the nested
    // answer. Equal status and body show that the relay treats both alike.
    boat.answer(c.service_call, {.status = 200, .headers = {}, .body = "not json", .delay = {}});
    const auto plain = call("POST", c.target, device(), c.body);
    boat.answer(c.service_call, {.status = 200, .headers = {}, .body = c.answer, .delay = {}});
    const auto nested = call("POST", c.target, device(), c.body);
    EXPECT_EQ(nested.status, c.status);
    EXPECT_EQ(nested.status, plain.status);
    EXPECT_EQ(nested.body, plain.body);
  }
  // The nested answer scripted in the first round is still in place, so this names the error
  // behind the 503 and shows that the relay still serves after both cases.
  EXPECT_EQ(json_of(call("POST", "/api/boat/action?id=bx_a1&action=status", device())),
            (json{{"error", "Boat returned no sandbox"}}));
}

}  // namespace
}  // namespace relay::routes::boat
