// The Gmail connector from outside: bin/relay_harness with its settings pointing at the fake Google
// and its secrets in a folder, reached over HTTP on loopback as the desktop, a browser on the Mac and
// an agent's MCP client reach it.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text/hex.hpp"
#include "base/url_form.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_google.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the relay harness as a separate program, configured by a settings file and command-line
// arguments, and speaks to it over HTTP. The fixture supplies the fake Google, a temporary folder
// and the arguments. The long test follows one client through its life: saved, kept as a file,
// used for the redirect, consent and token exchange, and finally deleted. Its steps depend on each
// other, since the exchange needs the saved client and the last check looks for the file written
// at the start. The short test starts the program with a bad setting.
constexpr const char* kKey = "master-key-0123456789";
constexpr const char* kClientId = "1234-abc.apps.googleusercontent.com";

// Finds the harness from the running test's own path: for /build/tests/x the two parent steps lead
// to /build, and the result is /build/bin/relay_harness. This ties the test to that folder layout
// and to Linux's /proc.
fs::path harness_program() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin/relay_harness";
}

struct GmailOverHttp : ::testing::Test {
  test_support::relay::FakeGoogle google;
  test_support::TempDir temp;

  // Writes the given object under the "gmail" key. The file name is fixed, so a second call in the
  // same test replaces the first file.
  fs::path settings(const json& gmail) {
    const auto file = temp / "settings.json";
    test_support::write_text(file, json{{"gmail", gmail}}.dump());
    return file;
  }
  // The --peer-header switch goes with the x-harness-peer header, by which the long test passes
  // for a remote peer while connecting over loopback.
  std::vector<std::string> arguments(const fs::path& settings_file) {
    return {"--support", (temp / "support").string(), "--key",     kKey,         "--settings",
            settings_file.string(), "--secrets", (temp / "secrets").string(), "--peer-header"};
  }
  // The usual settings: each Google address is replaced by the fake's, and the limits are in
  // milliseconds.
  std::vector<std::string> arguments() {
    const auto endpoints = google.endpoints();
    return arguments(settings({{"authorizationEndpoint", endpoints.authorization},
                               {"tokenEndpoint", endpoints.token},
                               {"apiBase", endpoints.api_base},
                               {"issuer", endpoints.issuer},
                               {"connectMs", 1000},
                               {"requestMs", 5000}}));
  }
};

TEST_F(GmailOverHttp, TheClientIsKeptInTheServicesItemFilesAndTheSignInRoadRunsThroughTheFront) {
  test_support::AnnouncingChild relay(harness_program(), arguments());
  // The child reports its port in the JSON it announces. Zero stands for a missing port and stops
  // the test before any request is made.
  const auto port = static_cast<std::uint16_t>(relay.ready.value("port", 0));
  ASSERT_NE(port, 0) << relay.ready.dump();
  using test_support::http::fetch;
  const std::vector<base::http::HeaderField> key{{"authorization", std::string("Bearer ") + kKey}};

  // Without the key even reading is refused. With it, the next line gets 405, since POST is not
  // how a client is saved.
  EXPECT_EQ(fetch(port, "GET", "/api/gmail/client")->status, 401);
  EXPECT_EQ(fetch(port, "POST", "/api/gmail/client", key)->status, 405);
  // The client ID is sent with a leading space, which is gone in the answer and in the stored
  // file.
  const auto saved = fetch(port, "PUT", "/api/gmail/client", key,
                           json{{"clientId", std::string(" ") + kClientId}, {"clientSecret", "s3cret"}}.dump());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->body, R"({"configured":true,"clientId":"1234-abc.apps.googleusercontent.com"})" "\n");
  // The file is named by the hex form of the item's name. Its content is checked to the byte, so a
  // changed format shows up here.
  const auto item = temp / "secrets" / (base::hex::encode("gmail-oauth-client") + ".item");
  EXPECT_EQ(test_support::read_text(item), R"({"clientId":"1234-abc.apps.googleusercontent.com","clientSecret":"s3cret"})");
  struct stat file{};
  ASSERT_EQ(::stat(item.c_str(), &file), 0);
  // The mask keeps the permission bits alone: the owner may read and write, and nobody else has
  // access.
  EXPECT_EQ(file.st_mode & 0777, 0600);
  EXPECT_EQ(fetch(port, "HEAD", "/api/gmail/client", key)->status, 200);

  // The documents name the loopback port, whatever Host the client used.
  const auto metadata = fetch(port, "GET", "/gmail/oauth/metadata", {{"host", "my-mac.local"}});
  ASSERT_TRUE(metadata);
  const auto base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(json::parse(metadata->body).at("authorization_endpoint"), base + "/gmail/oauth/authorize");
  // The issuer comes from the settings, while the endpoint above is the relay's own address.
  EXPECT_EQ(json::parse(metadata->body).at("issuer"), google.url());
  EXPECT_EQ(json::parse(fetch(port, "GET", "/.well-known/oauth-protected-resource/gmail/mcp")->body).at("resource"),
            base + "/gmail/mcp");

  // Authorize → Google's consent page → back to the client with the code and its own state.
  const auto to_google = fetch(port, "GET", "/gmail/oauth/authorize?response_type=code&client_id=" +
                                                std::string(kClientId) +
                                                "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcb&state=st%7E1&prompt=none");
  ASSERT_TRUE(to_google);
  EXPECT_EQ(to_google->status, 302);
  EXPECT_EQ(to_google->headers.get("cache-control"), "no-store");
  const std::string location(to_google->headers.get("location").value_or(""));
  EXPECT_EQ(location, google.url() + "/o/oauth2/v2/auth?response_type=code&client_id=" + kClientId +
                          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcb&state=st%7E1&access_type=offline"
                          "&prompt=consent+select_account");
  // Cutting off the fake's origin leaves path and query, which are fetched from it directly, as a
  // browser would after the redirect.
  const auto consent = fetch(google.port(), "GET", location.substr(google.url().size()));
  ASSERT_TRUE(consent);
  // The address is only read, not followed, so nothing has to listen on port 1. The state comes
  // back just as the client sent it.
  EXPECT_EQ(consent->headers.get("location"), "http://127.0.0.1:1/cb?code=code-good&state=st%7E1");

  // The Authorization header and the resource pair are there to be dropped: neither may appear in
  // what the fake receives.
  const auto granted = fetch(port, "POST", "/gmail/oauth/token",
                             {{"content-type", "application/x-www-form-urlencoded"}, {"authorization", "Basic eDp5"}},
                             "grant_type=authorization_code&code=code-good&code_verifier=v&client_id=" +
                                 std::string(kClientId) + "&resource=" + base + "%2Fgmail%2Fmcp");
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, 200);
  EXPECT_EQ(granted->headers.get("cache-control"), "no-store");
  // Google's other headers are not copied into the relay's answer.
  EXPECT_FALSE(granted->headers.contains("x-google-only"));
  EXPECT_EQ(json::parse(granted->body).at("access_token"), "tok-good");
  const auto forwarded = google.token_requests();
  ASSERT_EQ(forwarded.size(), 1u);
  // The pairs keep the client's order, and the saved secret follows them.
  EXPECT_EQ(forwarded[0].body, std::string("grant_type=authorization_code&code=code-good&code_verifier=v&client_id=") +
                                   kClientId + "&client_secret=s3cret");
  EXPECT_FALSE(forwarded[0].headers.contains("authorization"));

  // Only this Mac: a Tailscale peer is admitted to the relay, never to the connector.
  const auto remote = fetch(port, "GET", "/gmail/oauth/metadata", {{"x-harness-peer", "100.90.1.2"}});
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->status, 403);
  EXPECT_EQ(remote->body, R"({"error":"Gmail is reached on this Mac only"})" "\n");
  // A request from a foreign web page is refused for its Origin. It has no form type either, yet
  // the answer is 403 and not the proxy's 400 for a request that is no form.
  const auto page = fetch(port, "POST", "/gmail/oauth/token", {{"origin", "https://evil.example"}}, "");
  EXPECT_EQ(page->status, 403);

  // Deleting answers with the unconfigured state, and the item's file is removed, not just
  // emptied.
  EXPECT_EQ(fetch(port, "DELETE", "/api/gmail/client", key)->body, R"({"configured":false,"clientId":""})" "\n");
  EXPECT_FALSE(fs::exists(item));
  // An interrupt must end the program with a successful exit status.
  EXPECT_TRUE(relay.stop(SIGINT).success());
}

TEST_F(GmailOverHttp, AMisspeltSettingStopsTheHarness) {
  // The setting's name is misspelt on purpose. An unknown name has to stop the start, or a typing
  // error would leave the default address in use unnoticed.
  test_support::AnnouncingChild relay(harness_program(), arguments(settings({{"tokenEndpiont", "http://x"}})));
  // The program ended without announcing itself, so there was no JSON to parse and the value is
  // marked as discarded. The exit status below must report the failure too.
  EXPECT_TRUE(relay.ready.is_discarded()) << relay.ready.dump();
  EXPECT_FALSE(relay.stop(SIGINT).success());
}

}  // namespace
