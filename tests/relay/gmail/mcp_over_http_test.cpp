// The Gmail MCP endpoint from outside: a relay on loopback whose connector talks to the fake Google,
// used by the MCP SDK's own client after it signed in through the relay's OAuth front.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process/run.hpp"
#include "relay/gmail/service.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/relay_state.hpp"
#include "store/devices.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_google.hpp"
#include "tests/support/relay/relay_harness.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::http::fetch;

// Starts a relay on loopback whose connector is pointed at a fake Google, then checks its Gmail
// MCP endpoint over real HTTP. The fixture builds the fake and the relay and saves an OAuth
// client, so each test starts ready for sign-in. One test posts raw requests to see which bearer
// credentials are accepted. The other runs a Node script that signs in and calls tools, then
// prints what it saw as one JSON document, which the test compares piece by piece with the fake's
// own record of requests.
constexpr const char* kKey = "master-key-0123456789";
constexpr const char* kClientId = "1234-abc.apps.googleusercontent.com";

struct GmailMcpOverHttp : ::testing::Test {
  // Declaration order matters: the relay's initializer reads google.endpoints() and the temp path,
  // so both members must be built before it. Destruction runs in reverse, so the relay goes while
  // the fake and the folder still exist.
  test_support::relay::FakeGoogle google;
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay{{
      .support = temp / "support",
      .key = kKey,
      .gmail_endpoints = google.endpoints(),
      .gmail_timings = {.connect = 1s, .request = 5s},
      .secrets = std::make_shared<test_support::MemorySecretStore>(),
  }};

  // Runs before each test. The secret saved here is the one expected at the end of the token
  // request that reaches the fake.
  void SetUp() override { ASSERT_TRUE(relay.state().features.gmail->set_client(kClientId, "s3cret")); }

  // The port is known only once the relay is up, so the base is put together at each call instead
  // of being a constant.
  std::string mcp_base() const { return "http://127.0.0.1:" + std::to_string(relay.port()); }
};

TEST_F(GmailMcpOverHttp, TheRelaysOwnCredentialsAreNeverTakenForAGoogleToken) {
  const auto device = relay.state().access->devices->issue_browser("Ana's phone", std::chrono::system_clock::now());
  ASSERT_TRUE(device);
  const auto capability = relay.state().access->capabilities->mint("chat-1");
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The master key, a browser device's key and a capability minted for a chat all belong to the
  // relay itself. Each must get the same 401, whose www-authenticate header tells an MCP client
  // where to find the resource document and begin signing in.
  for (const auto& credential : {std::string(kKey), device->key, capability}) {
    const auto answer = fetch(relay.port(), "POST", "/gmail/mcp",
                              {{"authorization", "Bearer " + credential}, {"content-type", "application/json"}}, ping);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, R"({"error":"sign in to Gmail"})" "\n");
    EXPECT_EQ(answer->headers.get("www-authenticate"),
              "Bearer resource_metadata=\"" + mcp_base() + "/.well-known/oauth-protected-resource/gmail/mcp\"");
  }
  // The same ping with a Google token gets through, so the refusals above were about the
  // credential and not the request. The keys come back in alphabetical order, unlike in the
  // request, and the body ends in a newline.
  const auto google_token = fetch(relay.port(), "POST", "/gmail/mcp", {{"authorization", "Bearer tok-good"}}, ping);
  EXPECT_EQ(google_token->body, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
  // Neither the refused posts nor the answered ping caused a call to the Gmail API.
  EXPECT_TRUE(google.gmail_requests().empty());
  // The token is the one just accepted, so 405 here is about the GET method.
  EXPECT_EQ(fetch(relay.port(), "GET", "/gmail/mcp", {{"authorization", "Bearer tok-good"}})->status, 405);
}

TEST_F(GmailMcpOverHttp, TheSdkClientSignsInThroughTheFrontAndUsesTheTools) {
  // Without a suitable Node the test is skipped, not failed.
  const auto node = test_support::node22();
  if (!node) GTEST_SKIP() << "no Node 22 or newer";
  const auto script =
      std::filesystem::path(test_support::env_or("PELORIN_SOURCE_DIR", ".")) / "tests/node/gmail_mcp_client.mjs";
  // The script is given only the base address and the client ID as arguments. The client secret is
  // not among them, so its appearance in the token request below comes from the relay.
  auto output = base::process::run(test_support::command(*node, {script.string(), mcp_base(), kClientId}),
                                   {.timeout = 60s});
  ASSERT_TRUE(output);
  // A script that ran but failed is reported with its error output, before its standard output is
  // parsed as JSON.
  ASSERT_TRUE(output->status.success()) << output->err;
  const auto seen = json::parse(output->out);

  // The sign-in road: the front's documents, Google's consent page and the token through the proxy.
  const auto& sign_in = seen.at("signIn");
  EXPECT_EQ(sign_in.at("resource"), mcp_base() + "/gmail/mcp");
  EXPECT_EQ(sign_in.at("toGoogle"), 302);
  const std::string google_query = sign_in.at("googleQuery");
  // The front removes the client's resource and prompt pairs before redirecting, and the line
  // after next checks that its own access_type and prompt pairs stand last.
  EXPECT_EQ(google_query.find("resource="), std::string::npos) << google_query;
  EXPECT_EQ(google_query.find("prompt=none"), std::string::npos) << google_query;
  EXPECT_TRUE(google_query.ends_with("&access_type=offline&prompt=consent+select_account")) << google_query;
  EXPECT_EQ(sign_in.at("consent"), 302);
  EXPECT_EQ(sign_in.at("stateKept"), true);
  EXPECT_EQ(sign_in.at("tokenStatus"), 200);
  EXPECT_EQ(sign_in.at("tokenCacheControl"), "no-store");
  EXPECT_EQ(sign_in.at("accessToken"), "tok-good");
  // The size is asserted first because the next line indexes the first request. Exactly one
  // exchange also means that the code was not sent twice.
  ASSERT_EQ(google.token_requests().size(), 1u);
  EXPECT_TRUE(google.token_requests()[0].body.ends_with("&client_secret=s3cret"));

  // JSON objects compare by content, so key order is irrelevant. The version is written out here
  // and has to follow the one the server reports.
  EXPECT_EQ(seen.at("server"), json({{"name", "pelorin-gmail"}, {"version", "0.8.57"}}));
  EXPECT_EQ(seen.at("capabilities"), json::parse(R"({"tools":{"listChanged":false}})"));
  EXPECT_EQ(seen.at("instructions"),
            "Gmail mailbox ana@example.com: search and read mail, create drafts, change labels, trash threads. "
            "Nothing is sent.\ncreate_draft saves a draft for the user to review and send from Gmail.");
  std::vector<std::string> names;
  for (const auto& tool : seen.at("tools")) names.push_back(tool.at("name"));
  // Vectors compare in order, so moving a tool in the list fails this as surely as adding or
  // removing one.
  EXPECT_EQ(names, (std::vector<std::string>{"get_profile", "search_threads", "get_thread", "list_labels",
                                             "list_drafts", "create_draft", "modify_thread_labels", "trash_thread"}));
  EXPECT_EQ(seen.at("tools").at(0).at("annotations"), json({{"readOnlyHint", true}}));

  const auto& profile = seen.at("profile");
  EXPECT_EQ(profile.at("structuredContent").at("emailAddress"), "ana@example.com");
  // The text block must be the structured result printed with an indent of two, character for
  // character.
  EXPECT_EQ(profile.at("content").at(0).at("text"), profile.at("structuredContent").dump(2));
  const auto& labels = seen.at("labels");
  // Unlike the profile, the label list comes back as text alone.
  EXPECT_FALSE(labels.contains("structuredContent")) << labels.dump();
  EXPECT_EQ(labels.at("content").at(0).at("type"), "text");
  // An unknown tool name yields an ordinary tool result marked isError, with a text that tells the
  // model how to go on.
  EXPECT_EQ(seen.at("unknown").at("isError"), true);
  EXPECT_EQ(seen.at("unknown").at("content").at(0).at("text"),
            "Unknown Gmail tool 'x'. Call tools/list for the available tools.");

  // What the SDK sent: JSON posts with the token it was given, one notification answered 202 without
  // a content type, and the event stream it may open refused with 405.
  bool notification = false;
  for (const auto& exchange : seen.at("exchanges")) {
    // The GET is judged by its status alone and then skipped, because the checks below describe
    // posts.
    if (exchange.at("method") == "GET") {
      EXPECT_EQ(exchange.at("status"), 405) << exchange.dump();
      continue;
    }
    EXPECT_EQ(exchange.at("authorization"), "Bearer tok-good") << exchange.dump();
    EXPECT_EQ(exchange.at("contentType"), "application/json") << exchange.dump();
    if (exchange.at("status") == 202) {
      // Remembers that a 202 was seen. Without the flag, a run in which no notification was sent
      // would pass the loop unnoticed.
      notification = true;
      EXPECT_TRUE(exchange.at("answeredType").is_null()) << exchange.dump();
    } else {
      EXPECT_EQ(exchange.at("status"), 200) << exchange.dump();
      EXPECT_EQ(exchange.at("answeredType"), "application/json; charset=utf-8") << exchange.dump();
    }
  }
  EXPECT_TRUE(notification) << seen.at("exchanges").dump();
  // The connector passes the caller's token on to Gmail and puts no credential of its own in its
  // place.
  for (const auto& request : google.gmail_requests())
    EXPECT_EQ(request.headers.get("authorization"), "Bearer tok-good");
}

}  // namespace
