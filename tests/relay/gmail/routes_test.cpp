// The Gmail routes as the route table calls them: requests made by hand, with the peer and headers
// each case is about, against the fake Google.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/gmail/service.hpp"
#include "relay/routes/gmail/guard.hpp"
#include "relay/routes/gmail/routes.hpp"
#include "tests/support/relay/fake_google.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::routes::gmail {
namespace {

using namespace std::chrono_literals;
using base::http::Method;
using nlohmann::json;
using Operation = test_support::MemorySecretStore::Operation;

// Calls the Gmail route handlers directly with hand-built requests, so neither the route table nor
// a relay socket takes part. request() builds the input, the fixture's ask helpers block until an
// asynchronous handler is done, and seen() flattens the response into plain values to compare.
// Handlers that return a response at once, such as metadata and authorize, are called without the
// runtime. A test's calls share one fake Google, one in-memory secret store and one GmailService,
// so later expectations in a test depend on what earlier calls saved, cleared or counted.
constexpr const char* kId = "1234-abc.apps.googleusercontent.com";
// Handed to the handlers as the relay's port and expected back inside the loopback URLs. The
// expected texts below spell out 43121, so they have to change together with this value.
constexpr std::uint16_t kPort = 43121;

// An empty peer leaves the request without a peer at all, which is different from a peer with an
// empty address. The guard test uses this for a sender that is not known.
base::http::Request request(Method method, std::string target, std::string body = {},
                            std::string peer = "127.0.0.1") {
  base::http::Request made;
  made.method = method;
  made.method_name = std::string(base::http::method_name(method));
  made.target = std::move(target);
  made.body = std::move(body);
  if (!peer.empty()) made.peer = base::http::TcpPeer{std::move(peer), 50'000};
  return made;
}

// Status, body and the headers other than content-type, as "name: value" lines.
struct Seen {
  int status;
  std::string body;
  // Empty when the response has no content-type header, as in the 202 answer to a notification.
  std::string content_type;
  // Kept in the response's own order, which the whole-vector comparisons below rely on. Because
  // they compare the full list, an unexpected extra header fails a test too.
  std::vector<std::string> others;
};
// Copies the values out, so the result stays valid after the response, which in these tests is
// usually a temporary.
Seen seen(const base::http::Response& response) {
  Seen made{response.status, response.body, std::string(response.headers.get("content-type").value_or("")), {}};
  for (const auto& field : response.headers.fields()) {
    if (field.name != "content-type") made.others.push_back(field.name + ": " + field.value);
  }
  return made;
}

// The order of the members matters: gmail is built from secrets and google.endpoints(), so both
// must be declared above it. Destruction runs the other way round, which takes the service down
// while the fake it points at still exists.
struct GmailRoutes : ::testing::Test {
  test_support::relay::FakeGoogle google;
  base::async::Runtime runtime{4};
  // Shared with the service, so a test can seed the store, make one operation fail or count the
  // reads without going through a route.
  std::shared_ptr<test_support::MemorySecretStore> secrets = std::make_shared<test_support::MemorySecretStore>();
  relay::gmail::GmailService gmail{secrets, google.endpoints(), {.connect = 1s, .request = 5s}};

  // device is the outcome of the access key check, which the handler receives as a plain flag;
  // false is answered 401. The request is a named local so that it outlives the blocking call,
  // whether or not the handler keeps a reference to it.
  Seen ask_client(Method method, std::string body = {}, bool device = true) {
    auto made = request(method, "/api/gmail/client", std::move(body));
    return seen(base::async::block_on(runtime.executor(), client(gmail, device, made)));
  }
  // Passing nullopt sends no content-type header, a separate case from sending the wrong one. Both
  // end in a 400.
  Seen ask_token(std::string body, std::optional<std::string> type = "application/x-www-form-urlencoded") {
    auto made = request(Method::post, "/gmail/oauth/token", std::move(body));
    if (type) made.headers.add("content-type", *type);
    return seen(base::async::block_on(runtime.executor(), token(gmail, made)));
  }
  Seen ask_mcp(std::string body, std::optional<std::string> authorization, std::string peer = "127.0.0.1") {
    auto made = request(Method::post, "/gmail/mcp", std::move(body), std::move(peer));
    if (authorization) made.headers.add("authorization", *authorization);
    // Plays the relay's own credential check. A bearer token it recognises belongs to the relay
    // and has to be refused, not passed on to Google as if it were a Google token.
    const RelayCredential relay_credential = [](const std::string& token) {
      return token == "relay-key" || token == "device-key" || token == "capability-1";
    };
    return seen(base::async::block_on(runtime.executor(), mcp(gmail, kPort, relay_credential, made)));
  }
};

// The rows run in order against one store. The first saves a client and the refused ones must
// leave it alone, which the check of the stored item after the loop confirms. Some rows break two
// rules to pin down which is reported: an ID with a space and a blank secret is told about the
// space, and a numeric clientId is named before the numeric clientSecret.
TEST_F(GmailRoutes, TheClientSettingsTable) {
  struct Case {
    const char* body;
    int status;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"clientId":" 1234-abc.apps.googleusercontent.com ","clientSecret":"s3cret","other":1})", 200,
       R"({"configured":true,"clientId":"1234-abc.apps.googleusercontent.com"})"},
      {R"({"clientId":"","clientSecret":"s"})", 400, R"({"error":"Enter the Google OAuth client ID"})"},
      {R"({"clientId":".apps.googleusercontent.com","clientSecret":"s"})", 400,
       R"({"error":"A Google OAuth client ID ends with .apps.googleusercontent.com"})"},
      {R"({"clientId":"a b.apps.googleusercontent.com","clientSecret":" "})", 400,
       R"({"error":"A Google OAuth client ID has no spaces"})"},
      {R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":" "})", 400,
       R"({"error":"Enter the Google OAuth client secret"})"},
      {"not json", 400, R"({"error":"request body must be JSON"})"},
      {R"(["clientId"])", 400, R"({"error":"request body must be JSON"})"},
      {"", 400, R"({"error":"request body must be JSON"})"},
      {R"({"clientSecret":"s"})", 400, R"({"error":"clientId must be a string"})"},
      {R"({"clientId":1,"clientSecret":2})", 400, R"({"error":"clientId must be a string"})"},
      {R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":null})", 400,
       R"({"error":"clientSecret must be a string"})"},
  };
  for (const auto& c : cases) {
    const auto answer = ask_client(Method::put, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    // The JSON answers end in a newline, which is added here so that the rows can leave it out.
    EXPECT_EQ(answer.body, std::string(c.answer) + "\n") << c.body;
    EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
  }
  // What is stored is the trimmed ID and the secret. The extra member named other from the first
  // row is dropped.
  EXPECT_EQ(secrets->item("gmail-oauth-client"), R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"s3cret"})");
  // HEAD takes the same path as GET in the handler, which fills in the body for both.
  for (const auto method : {Method::get, Method::head}) {
    const auto answer = ask_client(method);
    EXPECT_EQ(answer.body, R"({"configured":true,"clientId":"1234-abc.apps.googleusercontent.com"})" "\n");
    EXPECT_EQ(answer.body.find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(ask_client(Method::get, "", false).status, 401);
  // The client ID sent here would be refused as well, yet the answer is about the access key, so
  // the key is judged before the body is looked at.
  EXPECT_EQ(ask_client(Method::put, R"({"clientId":"x"})", false).body, R"({"error":"invalid access key"})" "\n");
  EXPECT_EQ(ask_client(Method::post, "{}").status, 405);

  EXPECT_EQ(ask_client(Method::delete_).body, R"({"configured":false,"clientId":""})" "\n");
  // Starts the count afresh, so the zero below speaks for the last GET alone. Clearing leaves "no
  // client" as a known answer in the cache, and the store need not be read to give it.
  secrets->clear_calls();
  EXPECT_EQ(ask_client(Method::get).body, R"({"configured":false,"clientId":""})" "\n");
  EXPECT_EQ(secrets->count(Operation::get), 0u);
}

// A failed write is reported to the caller as a 500, while a failed read looks like no client
// being configured. That second answer must not be cached, or a keychain unlocked later would go
// unnoticed.
TEST_F(GmailRoutes, AFailingStoreIsAnsweredWithItsTextAndReadsAreTriedAgain) {
  secrets->fail(Operation::set, "locked");
  EXPECT_EQ(ask_client(Method::put, R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"s"})").status, 500);
  // Fills the store directly, since saving through the route is set to fail at this point.
  secrets->put("gmail-oauth-client", R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"s"})");
  secrets->fail(Operation::get, "locked");
  EXPECT_EQ(ask_client(Method::get).body, R"({"configured":false,"clientId":""})" "\n");
  EXPECT_EQ(ask_client(Method::get).body, R"({"configured":false,"clientId":""})" "\n");
  EXPECT_EQ(secrets->count(Operation::get), 2u);
  secrets->succeed(Operation::get);
  EXPECT_EQ(ask_client(Method::get).status, 200);
  EXPECT_EQ(ask_client(Method::get).body, R"({"configured":true,"clientId":"1234-abc.apps.googleusercontent.com"})" "\n");
  // The two failed asks made two reads. The count rises by one over the next two asks, so the
  // first success came from the store and the second from the cache.
  EXPECT_EQ(secrets->count(Operation::get), 3u);
}

TEST(GmailGuard, OnlyThisMacsPeersAndPagesPass) {
  struct Case {
    std::string peer;
    std::optional<std::string> origin;
    bool passes;
  };
  const Case cases[] = {
      {"127.0.0.1", std::nullopt, true},
      {"127.9.8.7", "http://localhost:5173", true},
      {"::1", "https://LOCALHOST", true},
      {"::ffff:127.0.0.1", "http://127.0.0.2:9", true},
      {"127.0.0.1", "http://[::1]:8080", true},
      {"127.0.0.1", "pelorin://localhost", true},
      {"127.0.0.1", "null", false},
      {"127.0.0.1", "ws://localhost", false},
      {"127.0.0.1", "http://localhost.evil.example", false},
      {"127.0.0.1", "http://0.0.0.0", false},
      {"127.0.0.1", "http://[::ffff:127.0.0.1]", false},
      {"127.0.0.1", "file:///x", false},
      {"127.0.0.1", "http://localhost\xc3\xa9", false},
      {"127.0.0.1", "http://evil.example", false},
      {"192.168.1.20", std::nullopt, false},
      {"100.90.1.2", "http://localhost:5173", false},
      {"::ffff:10.0.0.7", std::nullopt, false},
      {"fe80::1", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto made = request(Method::get, "/gmail/oauth/metadata", {}, c.peer);
    if (c.origin) made.headers.add("origin", *c.origin);
    const auto guard = local_only(made.peer, made.headers);
    EXPECT_EQ(guard.has_value(), c.passes) << c.peer << " " << c.origin.value_or("(none)");
    if (!guard) {
      // A bad peer and a bad origin get the same text and status.
      EXPECT_EQ(guard.error(), (ApiError{403, "Gmail is reached on this Mac only"}));
    }
  }
  // A Unix socket peer carries no IP address to compare with loopback, and it is refused although
  // such a socket is local by nature.
  base::http::Request unix_request;
  unix_request.peer = base::http::UnixPeer{};
  EXPECT_FALSE(local_only(unix_request.peer, unix_request.headers));
}

TEST(GmailGuard, ASignInIsAskedForWithTheProtectedResourceMetadata) {
  const auto answer = seen(sign_in_required(43121));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, R"({"error":"sign in to Gmail"})" "\n");
  // An MCP client follows this address to find out where to sign in. The path is the well-known
  // prefix with the resource's own path, /gmail/mcp, appended to it.
  EXPECT_EQ(answer.others, std::vector<std::string>{"www-authenticate: Bearer resource_metadata=\"http://127.0.0.1:43121/"
                                                    ".well-known/oauth-protected-resource/gmail/mcp\""});
}

// The host header names the machine as its network would see it, and the documents must ignore it.
// The guard lets loopback peers through and no others, so an address built from that header would
// lead clients to a refusal.
TEST_F(GmailRoutes, TheMetadataDocumentsNameTheLoopbackPortWhateverTheHost) {
  auto made = request(Method::get, "/gmail/oauth/metadata");
  made.headers.add("host", "my-mac.local:43121");
  const auto document = seen(metadata(gmail, kPort, made));
  EXPECT_EQ(document.status, 200);
  EXPECT_EQ(json::parse(document.body).at("token_endpoint"), "http://127.0.0.1:43121/gmail/oauth/token");
  // The issuer is Google while the token endpoint is the relay: the user signs in there, but the
  // code is exchanged through the relay's proxy.
  EXPECT_EQ(json::parse(document.body).at("issuer"), google.url());
  // The prefix check relies on the members being in alphabetical order, as nlohmann::json's
  // default object type writes them.
  EXPECT_TRUE(document.body.starts_with(R"({"authorization_endpoint":)"));
  EXPECT_TRUE(document.others.empty());
  const auto resource = seen(protected_resource(gmail, kPort, made));
  EXPECT_TRUE(resource.body.starts_with(R"({"authorization_servers":[")" + google.url() + R"("],)")) << resource.body;
  EXPECT_EQ(json::parse(resource.body).at("resource"), "http://127.0.0.1:43121/gmail/mcp");
  EXPECT_EQ(seen(metadata(gmail, kPort, request(Method::get, "/gmail/oauth/metadata", {}, "10.0.0.7"))).body,
            R"({"error":"Gmail is reached on this Mac only"})" "\n");
}

// The redirect keeps the caller's query apart from a few pairs. prompt and access_type are
// replaced by fixed values at the end, resource is dropped, and client_id, state and scope keep
// their order. Google issues a refresh token for access_type=offline, and asking for consent makes
// it do so again for a user who agreed before.
TEST_F(GmailRoutes, TheSignInRedirectGoesToGooglesConsentPage) {
  const auto answer = seen(authorize(
      gmail, request(Method::get, "/gmail/oauth/authorize?client_id=x&prompt=none&access_type=online&resource=r&state=s1&scope=a+b")));
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.others,
            (std::vector<std::string>{"location: " + google.url() +
                                          "/o/oauth2/v2/auth?client_id=x&state=s1&scope=a+b&access_type=offline&prompt=consent+select_account",
                                      "cache-control: no-store"}));
  // %01 decodes to a control character, and such a query is refused instead of being handed on to
  // Google.
  EXPECT_EQ(seen(authorize(gmail, request(Method::get, "/gmail/oauth/authorize?state=%01"))).body,
            R"({"error":"the sign-in request could not be read"})" "\n");
  // An authorization endpoint that is not a usable URL is the relay's own misconfiguration, so the
  // answer is a 500 and the caller's query is not blamed.
  relay::gmail::GmailService broken(secrets, {.authorization = "::", .token = "", .api_base = "", .issuer = ""});
  EXPECT_EQ(seen(authorize(broken, request(Method::get, "/gmail/oauth/authorize"))).status, 500);
}

// The last newline tells two kinds of answer apart. The proxy's own errors end in one, while
// Google's body is passed through as it came, so the invalid_grant text below has none. Both kinds
// carry no-store, since a token answer can hold credentials.
TEST_F(GmailRoutes, TheTokenProxyAnswersAsGoogleDidAndItsOwnErrorsAreNotCached) {
  const auto not_a_form = ask_token(R"({"grant_type":"authorization_code"})", "application/json");
  EXPECT_EQ(not_a_form.status, 400);
  EXPECT_EQ(not_a_form.body, R"({"error":"invalid_request","error_description":"The token request must be a form."})" "\n");
  EXPECT_EQ(not_a_form.others, std::vector<std::string>{"cache-control: no-store"});
  EXPECT_EQ(ask_token("client_id=x", std::nullopt).status, 400);
  // The form is well made, but no client has been saved yet. The proxy answers invalid_client
  // itself, as the count of Google's requests at the end shows.
  const auto no_client = ask_token(std::string("client_id=") + kId);
  EXPECT_EQ(json::parse(no_client.body).at("error"), "invalid_client");
  EXPECT_EQ(no_client.others, std::vector<std::string>{"cache-control: no-store"});

  ASSERT_TRUE(gmail.set_client(kId, "s3cret"));
  const auto granted = ask_token(std::string("grant_type=authorization_code&code=code-good&client_id=") + kId);
  EXPECT_EQ(granted.status, 200);
  EXPECT_EQ(granted.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(granted.others, std::vector<std::string>{"cache-control: no-store"}) << "no header of Google's";
  EXPECT_EQ(json::parse(granted.body).at("refresh_token"), "r1");
  const auto expired = ask_token(std::string("grant_type=authorization_code&code=old&client_id=") + kId);
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.body, R"({"error":"invalid_grant","error_description":"Bad Request"})");

  auto elsewhere = request(Method::post, "/gmail/oauth/token", std::string("client_id=") + kId, "192.168.1.9");
  elsewhere.headers.add("content-type", "application/x-www-form-urlencoded");
  EXPECT_EQ(base::async::block_on(runtime.executor(), token(gmail, elsewhere)).status, 403);
  // Six requests were made and two reached Google: the good code and the old one. The wrong
  // content type, the missing one, the missing client and the outside peer were stopped in the
  // relay.
  EXPECT_EQ(google.token_requests().size(), 2u);
}

// This table pins the order of the checks. A body that does not parse is a 400 even without a
// token. Next comes the token, so the same batch gets a 401 without one and the JSON-RPC error
// -32600 with one. Whether Google still accepts the token shows up later, when a tool calls Gmail.
TEST_F(GmailRoutes, TheMcpEnvelopeTable) {
  const std::string sign_in = R"({"error":"sign in to Gmail"})" "\n";
  const std::string www = "www-authenticate: Bearer resource_metadata=\"http://127.0.0.1:43121/.well-known/oauth-protected-resource/gmail/mcp\"";
  const auto broken = ask_mcp("{not json", std::nullopt);
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})" "\n");
  EXPECT_EQ(ask_mcp("", "Bearer tok-good").status, 400);

  const std::string batch = R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])";
  EXPECT_EQ(ask_mcp(batch, "Bearer tok-good").body,
            R"({"error":{"code":-32600,"message":"Send one JSON-RPC request; batches are not supported"},"id":null,"jsonrpc":"2.0"})" "\n");
  const auto unauthenticated = ask_mcp(batch, std::nullopt);
  EXPECT_EQ(unauthenticated.status, 401);
  EXPECT_EQ(unauthenticated.body, sign_in);
  EXPECT_EQ(unauthenticated.others, std::vector<std::string>{www});

  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // The scheme must be spelled Bearer and be followed by a space, so the lower-case form and the
  // tab fail. Blank tokens and bytes outside ASCII are refused too. capability-1 has spaces around
  // it to show that the token is trimmed before the relay credential check; otherwise it would
  // slip past the comparison.
  for (const char* authorization : {"bearer tok-good", "Bearer ", "Bearer    ", "Bearer\ttok-good", "Bearer relay-key",
                                    "Bearer device-key", "Bearer  capability-1 ", "Basic dG9rLWdvb2Q=", "Bearer tok-g\xc3\xa9"}) {
    const auto refused = ask_mcp(ping, authorization);
    EXPECT_EQ(refused.status, 401) << authorization;
    EXPECT_EQ(refused.others, std::vector<std::string>{www}) << authorization;
  }
  EXPECT_TRUE(google.gmail_requests().empty()) << "no relay credential reaches Google";

  const auto notification = ask_mcp(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "Bearer tok-good");
  EXPECT_EQ(notification.status, 202);
  EXPECT_EQ(notification.body, "");
  EXPECT_EQ(notification.content_type, "");
  // An id without a method asks for nothing to be run, so it is accepted without a reply.
  EXPECT_EQ(ask_mcp(R"({"id":3})", "Bearer tok-good").status, 202);
  // An id that is null is still present, which makes this a request that gets a reply. The spaces
  // around tok-good are trimmed, so the token works.
  EXPECT_EQ(ask_mcp(R"({"id":null,"method":"ping"})", "Bearer  tok-good ").body,
            R"({"id":null,"jsonrpc":"2.0","result":{}})" "\n");
  // An unknown method and tools/list are answered without asking Gmail, so an expired token goes
  // unnoticed here. The tools/call below does ask, and Gmail's refusal becomes the 401 with the
  // sign-in header.
  EXPECT_EQ(ask_mcp(R"({"id":2,"method":"Tools/list"})", "Bearer tok-expired").body,
            R"({"error":{"code":-32601,"message":"Gmail does not handle Tools/list"},"id":2,"jsonrpc":"2.0"})" "\n");
  EXPECT_EQ(ask_mcp(R"({"id":2,"method":"tools/list"})", "Bearer tok-expired").status, 200);
  const auto expired = ask_mcp(R"({"id":4,"method":"tools/call","params":{"name":"get_profile"}})", "Bearer tok-expired");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.others, std::vector<std::string>{www});
  // No token is sent, yet the answer is 403 and not 401: the peer is checked before the token.
  EXPECT_EQ(ask_mcp(ping, std::nullopt, "192.168.1.4").status, 403);
}

}  // namespace
}  // namespace relay::routes::gmail
