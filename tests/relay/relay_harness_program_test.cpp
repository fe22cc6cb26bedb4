// bin/relay_harness driven from outside, as end-to-end tests and checks by hand use it.
#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process/run.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/fake_audio_service.hpp"

namespace {

namespace fs = std::filesystem;

// Passed with `--key` and then sent as the bearer key, so both sides of a test must use this one
// constant.
constexpr const char* kKey = "master-key-0123456789";

// Built into <build>/bin/, beside the suite's <build>/tests/.
fs::path harness_program() {
  // Starts from the running test binary, not the working directory: the first `parent_path()`
  // drops the file name and the second drops `tests`. The link under /proc exists on Linux, and
  // `read_symlink` throws where it cannot be read.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin/relay_harness";
}

TEST(RelayHarnessProgram, ServesTheRelayToCurlAndNodeAndEndsOnEitherSignal) {
  test_support::TempDir temp;
  test_support::write_text(temp / "frontend/index.html", "<html>app</html>");
  // The harness launches its agent daemon in its support folder; the environments end them.
  const test_support::AgentdEnvironment daemons, other_daemons;
  // No port is passed, so the tests learn it from the `ready` JSON the child announces. The child
  // is declared after the environments and so is destroyed before them.
  test_support::AnnouncingChild relay(harness_program(),
                                      {"--support", daemons.support().string(), "--key", kKey, "--frontend",
                                       (temp / "frontend").string(), "--interfaces", "192.168.1.5,100.90.1.2",
                                       "--peer-header"});
  // Stops here on a wrong or missing key, because the requests below would fail for that reason
  // alone. The fallback "" turns a missing member into a failed comparison instead of an
  // exception.
  ASSERT_EQ(relay.ready.value("key", ""), kKey) << relay.ready.dump();
  const std::string base = "http://127.0.0.1:" + std::to_string(relay.ready.value("port", 0));
  const std::string port = std::to_string(relay.ready.value("port", 0));

  // Without curl these checks are passed over silently, and the test still covers starting and
  // stopping.
  if (const auto curl = test_support::on_path("curl")) {
    EXPECT_EQ(test_support::curl(*curl, {base + "/health"}), "200 {\"name\":\"pelorin sh\",\"ok\":true}\n");
    // No such file was written to the frontend folder: a page path like this one gets index.html,
    // so that the app can do its own routing.
    EXPECT_EQ(test_support::curl(*curl, {base + "/sessions/x"}), "200 <html>app</html>");
    // The same path answered 200 above. The peer header alone turns that into a 403 with an empty
    // body.
    EXPECT_EQ(test_support::curl(*curl, {"-H", "x-harness-peer: 192.168.1.20", base + "/health"}), "403 ");
    const auto bootstrap =
        test_support::curl(*curl, {"-H", std::string("authorization: Bearer ") + kKey, base + "/api/bootstrap"});
    EXPECT_NE(bootstrap.find("\"remoteUrls\":[\"http://100.90.1.2:" + port + "\"]"), std::string::npos) << bootstrap;
  }

  if (const auto node = test_support::node22()) {
    // The key is first exchanged for a session cookie, and `split(';')[0]` keeps its name and
    // value without the attributes. With the cookie, a ticket request also needs the
    // `x-pelorin-csrf` header; the second request leaves it out and must get 403. Under `-e` there
    // is no script path, so the first extra argument is `process.argv[1]`.
    const std::string script = R"(
      const base = process.argv[1], key = process.argv[2];
      const exchange = await fetch(base + '/api/auth/exchange', {method: 'POST', headers: {authorization: 'Bearer ' + key}});
      const cookie = exchange.headers.get('set-cookie').split(';')[0];
      const ticket = await fetch(base + '/api/ws-ticket?route=hud', {method: 'POST', headers: {cookie, 'x-pelorin-csrf': '1'}});
      const refused = await fetch(base + '/api/ws-ticket', {method: 'POST', headers: {cookie}});
      console.log(JSON.stringify({exchange: exchange.status, ticket: (await ticket.json()).route, refused: refused.status}));
    )";
    // `--input-type=module` is required because the script uses `await` at its top level.
    auto output = base::process::run(test_support::command(*node, {"--input-type=module", "-e", script, base, kKey}),
                                     {.timeout = std::chrono::milliseconds(60'000)});
    ASSERT_TRUE(output && output->status.success()) << (output ? output->err : "node did not run");
    // With `false` as the last argument, bad JSON gives a discarded value instead of an exception,
    // and the comparison then fails. The parentheses around the expected object keep the macro
    // from splitting it at its commas.
    EXPECT_EQ(nlohmann::json::parse(output->out, nullptr, false),
              (nlohmann::json{{"exchange", 200}, {"ticket", "hud"}, {"refused", 403}}));
  }
  EXPECT_TRUE(relay.stop(SIGINT).success());

  // Without a key of its own it makes one; SIGTERM ends it as well.
  test_support::AnnouncingChild keyless(harness_program(), {"--support", other_daemons.support().string()});
  // The whole string has to match, so the empty fallback for a missing key fails too. 48 hex
  // digits stand for 24 bytes.
  EXPECT_TRUE(std::regex_match(keyless.ready.value("key", ""), std::regex("[0-9a-f]{48}"))) << keyless.ready.dump();
  EXPECT_TRUE(keyless.stop(SIGTERM).success());
}

TEST(RelayHarnessProgram, TheFakeWindowServiceServesReferencesOverTheSocketAndHttp) {
  const auto node = test_support::node22();
  // Skips the whole test, unlike the one above, since nearly all of its checks go through the
  // script. Node 22 has a built-in `WebSocket`, so no package is needed.
  if (!node) GTEST_SKIP() << "no Node 22";
  const test_support::AgentdEnvironment daemons, plain_daemons;
  test_support::AnnouncingChild relay(harness_program(),
                                      {"--support", daemons.support().string(), "--key", kKey, "--windows", "fake"});
  const std::string base = "http://127.0.0.1:" + std::to_string(relay.ready.value("port", 0));
  // A reference made by the chat command, then its attached picture by the route.
  const std::string script = R"(
    const base = process.argv[1], key = process.argv[2];
    const auth = {authorization: 'Bearer ' + key};
    const ticket = await (await fetch(base + '/api/ws-ticket', {method: 'POST', headers: auth})).json();
    const ws = new WebSocket(base.replace('http:', 'ws:') + '/ws?ticket=' + ticket.ticket);
    const created = await new Promise((resolve, reject) => {
      ws.onopen = () => ws.send(JSON.stringify({type: 'create_window_reference', requestId: 'c1', sessionId: 'chat-a', windowId: 7}));
      ws.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.type === 'response' && message.requestId === 'c1') resolve(message);
      };
      ws.onerror = (event) => reject(new Error('socket failed'));
    });
    ws.close();
    const shot = await fetch(base + '/api/window-references/' + created.data.id + '/screenshot?freshness=attached',
                             {method: 'POST', headers: {...auth, 'x-pelorin-session': 'chat-a'}});
    const body = await shot.json();
    console.log(JSON.stringify({source: created.data.sourceMachineId, status: shot.status, stale: body.stale,
                                bytes: Buffer.from(body.image.data, 'base64').length}));
  )";
  auto output = base::process::run(test_support::command(*node, {"--input-type=module", "-e", script, base, kKey}));
  ASSERT_TRUE(output && output->status.success()) << (output ? output->err : "node did not run");
  // The attached picture is served with status 200 and marked stale. 88 is its size after base64
  // decoding, not the length of the encoded text.
  EXPECT_EQ(nlohmann::json::parse(output->out, nullptr, false),
            (nlohmann::json{{"source", "this-mac"}, {"status", 200}, {"stale", true}, {"bytes", 88}}));
  EXPECT_TRUE(relay.stop(SIGINT).success());

  // Without the option the relay has no window service.
  test_support::AnnouncingChild plain(harness_program(), {"--support", plain_daemons.support().string(), "--key", kKey});
  if (const auto curl = test_support::on_path("curl")) {
    const std::string plain_base = "http://127.0.0.1:" + std::to_string(plain.ready.value("port", 0));
    // The key is valid and `wr_x` was never created, yet the answer is 503 and not an error about
    // the id: the missing service is reported first.
    EXPECT_EQ(test_support::curl(*curl, {"-H", std::string("authorization: Bearer ") + kKey, "-H",
                                         "x-pelorin-session: chat-a", plain_base + "/api/window-references/wr_x"}),
              "503 {\"error\":\"window references are unavailable on this Mac\"}\n");
  }
  EXPECT_TRUE(plain.stop(SIGTERM).success());
}

TEST(RelayHarnessProgram, ChecksOpencodeKeysWithTheServiceItIsPointedAt) {
  const auto node = test_support::node22();
  if (!node) GTEST_SKIP() << "no Node 22 or newer";
  test_support::http::ScriptedService zen;
  // The option below passes the address up to `/zen/v1`, so the relay has to add
  // `/chat/completions` itself to reach this answer.
  zen.answer("POST", "/zen/v1/chat/completions", {.status = 200, .headers = {}, .body = "{}", .delay = {}});
  const test_support::AgentdEnvironment daemons;
  test_support::AnnouncingChild relay(harness_program(), {"--support", daemons.support().string(), "--key", kKey,
                                                          "--opencode-url", zen.url() + "/zen/v1"});
  // The fallback "." works when the test is started from the root of the source tree.
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  const auto script = fs::path(source ? source : ".") / "tests/node/relay_command_client.mjs";
  // The braces around the single name make a JSON array, so `providers` is sent as `["opencode"]`,
  // while the two-element pairs become members of the object.
  const nlohmann::json command{{"type", "opencode_connect"}, {"requestId", "c"}, {"apiKey", "sk-harness-1"}, {"providers", {"opencode"}}};
  auto output = base::process::run(test_support::command(
      *node, {script.string(), std::to_string(relay.ready.value("port", 0)), kKey, command.dump()}));
  ASSERT_TRUE(output && output->status.success()) << (output ? output->err : "node did not run");
  const auto response = nlohmann::json::parse(output->out, nullptr, false);
  EXPECT_EQ(response.value("ok", false), true) << output->out;
  const auto checks = zen.requests();
  // One connect command leads to exactly one request to the service. ASSERT also guards the index
  // below.
  ASSERT_EQ(checks.size(), 1u);
  // The service must see the key from the command, not the relay's own key that the client used to
  // connect.
  EXPECT_EQ(checks[0].headers.get("authorization"), "Bearer sk-harness-1");
  EXPECT_TRUE(relay.stop(SIGINT).success());
}

TEST(RelayHarnessProgram, TakesFeatureSettingsFromOneFileAndKeepsSecretsOwnerOnly) {
  test_support::TempDir temp;
  // Expects the same key that is written to cli.json below, so the relay can use this service
  // before any key has been saved.
  test_support::FakeAudioService audio("sk-harness");
  test_support::write_text(temp / "home/.config/pelorin/cli.json", R"({"api_key":"sk-harness"})");
  // Points the voice feature at the cli.json in the temporary folder and turns off both freshness
  // periods.
  test_support::write_text(temp / "settings.json",
                           nlohmann::json{{"voice",
                                           {{"cliConfig", (temp / "home/.config/pelorin/cli.json").string()},
                                            {"listFreshMs", 0},
                                            {"failureFreshMs", 0}}}}
                               .dump());
  const test_support::AgentdEnvironment daemons;
  test_support::AnnouncingChild relay(harness_program(),
                                      {"--support", daemons.support().string(), "--key", kKey, "--settings",
                                       (temp / "settings.json").string(), "--secrets", (temp / "secrets").string()});
  const auto port = static_cast<std::uint16_t>(relay.ready.value("port", 0));
  const std::vector<base::http::HeaderField> local = {{"Authorization", std::string("Bearer ") + kKey}};
  // Saves just the service address. With no key saved, the one from cli.json applies, and the
  // reply names `cli` as the source.
  const auto saved = test_support::http::fetch(port, "POST", "/api/settings/voice", local,
                                               nlohmann::json{{"baseUrl", audio.base_url()}}.dump());
  ASSERT_TRUE(saved.has_value());
  EXPECT_NE(saved->body.find("\"keySource\":\"cli\""), std::string::npos) << saved->body;
  // A fresh age of 0 ms: every list request asks the service.
  for (int i = 0; i < 2; ++i) test_support::http::fetch(port, "GET", "/api/voice", local);
  // The count runs from the start of the test, so it also shows that saving the address did not
  // fetch the list. If the first list were kept, it would be 1.
  EXPECT_EQ(audio.calls("/audio/voices"), 2u);

  // A saved key takes precedence over the one in cli.json, which is still there: the source
  // changes from `cli` to `keychain`.
  const auto keyed = test_support::http::fetch(port, "POST", "/api/settings/voice", local, R"({"apiKey":"sk-saved"})");
  ASSERT_TRUE(keyed.has_value());
  EXPECT_NE(keyed->body.find("\"keySource\":\"keychain\""), std::string::npos) << keyed->body;
  // The test never creates this folder, so its mode comes from the relay: full access for the
  // owner and none for others.
  EXPECT_EQ(test_support::mode_of(temp / "secrets"), 0700);
  const auto items = test_support::names_in(temp / "secrets");
  // Guards `items[0]` below and shows that one saved key makes one file.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(test_support::mode_of(temp / "secrets" / items[0]), 0600);
  EXPECT_EQ(test_support::read_text(temp / "secrets" / items[0]), "sk-saved");
  // Both keys used here, `sk-harness` and `sk-saved`, begin with `sk-`, so one search shows that
  // neither ended up in the ordinary settings file.
  EXPECT_EQ(test_support::read_text(daemons.support() / "voice.json").find("sk-"), std::string::npos);
  EXPECT_TRUE(relay.stop(SIGINT).success());
}

}  // namespace
