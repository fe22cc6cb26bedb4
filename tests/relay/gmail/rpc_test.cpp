// One JSON-RPC request of a signed-in MCP client, from its parsed body to the answer, against the
// fake Gmail.
#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/gmail/google_http.hpp"
#include "relay/gmail/rpc/dispatch.hpp"
#include "tests/support/relay/fake_google.hpp"

namespace relay::gmail::rpc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends single JSON-RPC requests through dispatch, below the HTTP routes, and checks which outcome
// comes back: a Reply with status and body, Accepted for a message that gets no answer, or
// SignInRequired when Gmail refuses the token. run() builds a new Mailbox around the given token
// and blocks until dispatch is done; reply() unwraps the outcome for tests that expect an answer.
// The token picks the case: tok-good works, while tok-expired fails once Gmail is really asked, so
// a request that succeeds with it made no Gmail call that needed it.
struct GmailRpc : ::testing::Test {
  test_support::relay::FakeGoogle google;
  base::async::Runtime runtime{2};
  GoogleHttp http{{.connect = 1s, .request = 5s}};

  Outcome run(json request, std::string token = "tok-good") {
    // Lives in this frame for as long as dispatch runs, because block_on returns after the work is
    // finished.
    const Mailbox mailbox(http, google.endpoints().api_base, std::move(token));
    return base::async::block_on(runtime.executor(), dispatch(mailbox, std::move(request)));
  }
  // The reply's status and body; fails the test for any other outcome.
  std::pair<int, json> reply(json request, std::string token = "tok-good") {
    const auto outcome = run(std::move(request), std::move(token));
    const auto* answered = std::get_if<Reply>(&outcome);
    if (answered == nullptr) {
      ADD_FAILURE() << "no JSON-RPC reply";
      // Zero is no HTTP status, so a caller that compares the pair fails on it as well. One that
      // reads a member of the null body gets an exception from at().
      return {0, nullptr};
    }
    return {answered->status, answered->body};
  }
};

TEST_F(GmailRpc, TheEnvelopeTable) {
  EXPECT_EQ(reply(json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}})),
            std::make_pair(400, json::parse(R"({"error":{"code":-32600,"message":"Send one JSON-RPC request; batches are not supported"},"id":null,"jsonrpc":"2.0"})")));
  // These are valid JSON but not objects, so they cannot be requests.
  for (const json& other : {json("ping"), json(3), json(nullptr)}) EXPECT_EQ(reply(other).first, 400) << other.dump();
  // Without a method that is a string there is nothing to run. An id alone, or a numeric method,
  // is therefore accepted in silence just like a real notification.
  for (const json& notification : {json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                                   json{{"id", 4}}, json{{"id", 4}, {"method", 7}}}) {
    EXPECT_TRUE(std::holds_alternative<Accepted>(run(notification))) << notification.dump();
  }
  EXPECT_EQ(reply({{"id", nullptr}, {"method", "ping"}}),
            std::make_pair(200, json::parse(R"({"id":null,"jsonrpc":"2.0","result":{}})")));
  // The id is echoed as it was sent, even when it is an object. Method names are matched by case,
  // and the error travels with status 200 because the JSON-RPC exchange itself worked.
  EXPECT_EQ(reply({{"id", {{"k", 1}}}, {"method", "Tools/list"}}),
            std::make_pair(200, json::parse(R"({"error":{"code":-32601,"message":"Gmail does not handle Tools/list"},"id":{"k":1},"jsonrpc":"2.0"})")));
  EXPECT_TRUE(google.gmail_requests().empty());
}

// The instructions name the mailbox, so initialize asks Gmail for the profile. A profile that
// fails to load merely leaves the address out, while a refused token ends in SignInRequired, which
// tells the user at the start instead of at the first tool call.
TEST_F(GmailRpc, InitializeNamesTheMailboxAndAnswersAVersionItSpeaks) {
  const auto [status, body] = reply({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                     {"params", {{"protocolVersion", "2025-03-26"}}}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.at("result"),
            json({{"protocolVersion", "2025-03-26"},
                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                  {"serverInfo", {{"name", "pelorin-gmail"}, {"version", "0.8.57"}}},
                  {"instructions", "Gmail mailbox ana@example.com: search and read mail, create drafts, change labels, "
                                   "trash threads. Nothing is sent.\ncreate_draft saves a draft for the user to review "
                                   "and send from Gmail."}}));
  // A known version is echoed, and whatever else arrives gets 2025-06-18: an unknown date, a
  // number, or no version at all. The last row is a known version sent as bare text instead of an
  // object, and it falls back as well.
  const std::pair<json, const char*> versions[] = {
      {json{{"protocolVersion", "2024-11-05"}}, "2024-11-05"}, {json{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {json{{"protocolVersion", "2099-01-01"}}, "2025-06-18"}, {json{{"protocolVersion", 3}}, "2025-06-18"},
      {json::object(), "2025-06-18"},                          {json("2025-03-26"), "2025-06-18"},
  };
  for (const auto& [params, chosen] : versions) {
    const auto answer = reply({{"id", 2}, {"method", "initialize"}, {"params", params}}).second;
    EXPECT_EQ(answer.at("result").at("protocolVersion"), chosen) << params.dump();
  }
  google.set_profile_failing(true);
  const auto unnamed = reply({{"id", 3}, {"method", "initialize"}}).second;
  EXPECT_TRUE(unnamed.at("result").at("instructions").get<std::string>().starts_with("Gmail mailbox: search")) << unnamed.dump();
  // The profile is still set to fail here, and the refused token takes precedence over that
  // failure.
  EXPECT_TRUE(std::holds_alternative<SignInRequired>(run({{"id", 4}, {"method", "initialize"}}, "tok-expired")));
}

TEST_F(GmailRpc, ToolsAreListedAndCalledWithoutAnySession) {
  // No initialize comes first, and the expired token does no harm, since the list is built without
  // Gmail. The cursor is ignored: the full list comes back.
  const auto listed = reply({{"id", "l"}, {"method", "tools/list"}, {"params", {{"cursor", "x"}}}}, "tok-expired").second;
  EXPECT_EQ(listed.at("result").at("tools").size(), 8u);

  const auto profile = reply({{"id", 5}, {"method", "tools/call"}, {"params", {{"name", "get_profile"}}}}).second;
  const auto& result = profile.at("result");
  EXPECT_EQ(result.at("structuredContent").at("emailAddress"), "ana@example.com");
  // The text block repeats the structured value, indented by two spaces, for clients that read
  // text alone.
  EXPECT_EQ(result.at("content"), json::array({{{"type", "text"}, {"text", result.at("structuredContent").dump(2)}}}));
  EXPECT_FALSE(result.contains("isError"));

  const auto labels = reply({{"id", 6}, {"method", "tools/call"}, {"params", {{"name", "list_labels"}, {"arguments", nullptr}}}}).second;
  // The labels come back as an array. structuredContent is for objects, so this result has the
  // text block alone. Null arguments are taken as none.
  EXPECT_FALSE(labels.at("result").contains("structuredContent"));
  EXPECT_TRUE(labels.at("result").at("content")[0].at("text").get<std::string>().starts_with("[\n  {\n"));

  for (const json& params : {json{{"name", "x"}}, json::object(), json{{"name", 7}}, json("x")}) {
    const auto unknown = reply({{"id", 7}, {"method", "tools/call"}, {"params", params}}).second;
    // The first row has a string as its name and expects 'x' in the text. The other three have no
    // name, a number, or no object at all, and the text shows an empty name for them.
    const std::string name = params.is_object() && params.value("name", json()).is_string() ? "x" : "";
    // An unknown tool is reported as a result with isError, not as a JSON-RPC error, so the model
    // that made the call can read the text and correct itself.
    EXPECT_EQ(unknown.at("result"),
              json({{"content", json::array({{{"type", "text"},
                                              {"text", "Unknown Gmail tool '" + name + "'. Call tools/list for the available tools."}}})},
                    {"isError", true}}))
        << params.dump();
  }
  EXPECT_TRUE(std::holds_alternative<SignInRequired>(
      run({{"id", 8}, {"method", "tools/call"}, {"params", {{"name", "get_profile"}}}}, "tok-expired")));
}

}  // namespace
}  // namespace relay::gmail::rpc
