// The OpenCode commands over /ws against an agent daemon in this process and a fake of the OpenCode
// service's key check on 127.0.0.1: what is asked of the service, which of its answers let a key
// through, which keys never get that far, and the daemon calls of every command with their ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/state/timings.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::methods_of;
using manager_test::result;
using nlohmann::json;
using socket_test::ask;

// The target expected at the service. The configured address ends in extra slashes, so a match
// also shows that these were removed before the path was joined.
constexpr const char* kCheckPath = "/zen/v1/chat/completions";
// The key that most tests type. `command` searches each answer for this exact text, so a test
// using another key does not get that check.
constexpr const char* kKey = "sk-zen-0f3c7d";

// The relay asks the key-check fake at `service_url`, or else the fixture's address where nothing listens.
socket_test::SocketOptions options(std::optional<std::string> service_url, relay::state::Timings timings) {
  socket_test::SocketOptions o;
  // The doubled slash at the end is deliberate: without trimming, the request would go to a target
  // other than `kCheckPath`, for which the fake has no scripted answer. With no URL the option
  // keeps its default.
  if (service_url) o.opencode_url = *service_url + "/zen/v1//";
  o.timings = timings;
  return o;
}

// Fixture joining two fakes: the service that judges a key and the daemon that stores it. Tests
// change `catalogue`, `resolved` and `refused_method` between commands, and the handler reads them
// anew on each call.
class OpencodeCommands : public ::testing::Test {
 protected:
  explicit OpencodeCommands(bool with_service = true, relay::state::Timings timings = {})
      : relay(options(with_service ? std::optional(service.url()) : std::nullopt, timings)) {
    // By default the service accepts the key. A test can script another answer for the same path
    // before it connects.
    service.answer("POST", kCheckPath, {.status = 200, .headers = {}, .body = "{}", .delay = {}});
    daemon.on_frame([this](test_support::FakeAgentd& fake, const json& call) {
      const auto method = call.value("method", "");
      if (method == "models.catalog") {
        fake.send(result(call, true, {{"models", catalogue}, {"default", {{"provider", "opencode"}, {"id", "big"}}}}));
      } else if (method == "auth.status") {
        fake.send(result(call, true, {{"opencode", {{"configured", true}, {"source", "stored"}}}}));
      } else if (method == "models.scope") {
        fake.send(result(call, true, {{"models", json::array()}}));
      } else if (method == "auth.resolve") {
        // `resolved` is null unless a test sets it, which is how the daemon says it holds no key
        // for the provider.
        fake.send(result(call, true, {{"key", resolved}, {"provider", call["params"]["provider"]}}));
      } else if (method == refused_method) {
        fake.send(failure(call, "bad_request", "provider refused"));
      } else {
        fake.send(result(call, true, json::object()));
      }
    });
    socket_test::skip_first_messages(client);
  }

  // The id "r" is filled in only when the member is absent. An explicit empty requestId is sent as
  // it is, which the tests use to make the relay create an id of its own.
  json command(const std::string& type, json members) {
    members["type"] = type;
    if (!members.contains("requestId")) members["requestId"] = "r";
    const auto answer = ask(client, members);
    // Checked on each command, successes and errors alike, so a key that leaks into an error text
    // fails the test as well.
    EXPECT_EQ(answer.dump().find(kKey), std::string::npos) << "an answer carries the key";
    return answer;
  }
  // An answer without an error gives an empty string, so comparing with "" means that the command
  // succeeded.
  std::string error_of(const std::string& type, json members) { return command(type, std::move(members)).value("error", ""); }

  // Keeps the order in which the daemon received the calls, so tests may compare by position. The
  // list covers the whole test, not just the last command.
  std::vector<json> params_of(const std::string& method) {
    std::vector<json> params;
    for (const auto& call : calls_of(daemon, method)) params.push_back(call["params"]);
    return params;
  }

  // The order of these members matters. The variable needs the directory's path, it must be set
  // before the relay is built, and the relay's options need the URL of a service that already
  // exists. Destruction runs the other way, so the relay goes before all three.
  test_support::TempDir data;
  test_support::ScopedVariable xdg{"XDG_DATA_HOME", data.path().string()};
  test_support::http::ScriptedService service;
  socket_test::SocketRelay relay;
  test_support::FakeAgentd& daemon = relay.fake_daemon();
  test_support::http::WsClient client = relay.open();
  // "image" among the inputs is what turns into `images: true` in the status a client receives.
  json catalogue = json::array({{{"provider", "opencode"}, {"id", "big"}, {"name", "Big"}, {"input", {"text", "image"}}}});
  // The key the daemon answers to auth.resolve.
  json resolved = nullptr;
  std::string refused_method;
};

TEST_F(OpencodeCommands, ConnectChecksTheTrimmedKeyOnceAndStoresItForEachProvider) {
  // Asking for the status first makes the relay read the catalogue once before the connect, which
  // the count at the end relies on.
  ASSERT_TRUE(command("opencode_status", json::object()).value("ok", false));
  // The key has blanks before it and a newline after it, as pasted text may. Both the check and
  // the daemon must see it without them.
  const auto answer = command("opencode_connect", {{"requestId", "c1"}, {"apiKey", std::string("  ") + kKey + "\n"}, {"providers", {"opencode", "opencode-go"}}});
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  // The data directory is empty in this test, so there is no key of the app to offer.
  EXPECT_EQ(answer["data"]["appKeyAvailable"], false);
  EXPECT_EQ(answer["data"]["services"][0], json::parse(R"({"provider":"opencode","name":"OpenCode Zen","credential":"stored",
      "allModels":true,"models":[{"id":"big","name":"Big","shown":true,"images":true}]})"));

  // Two providers are named but the key is one, so it is checked a single time.
  const auto checks = service.requests();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].method, "POST");
  EXPECT_EQ(checks[0].target, kCheckPath);
  EXPECT_EQ(checks[0].headers.get("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(checks[0].headers.get("user-agent"), "pelorin-sh/0.8.57");
  // The request carries no messages and asks for one token at most, so it tests the key with as
  // little work as possible.
  EXPECT_EQ(json::parse(checks[0].body), json::parse(R"({"model":"big-pickle","messages":[],"max_tokens":1})"));

  // The ids of the daemon calls are built from the client's: "c1" with the step and the provider
  // gives "c1:auth:opencode". Each call of a command thus has an id of its own that can be traced
  // back to it.
  EXPECT_EQ(params_of("auth.set"), (std::vector<json>{{{"key", kKey}, {"provider", "opencode"}, {"requestId", "c1:auth:opencode"}},
                                                      {{"key", kKey}, {"provider", "opencode-go"}, {"requestId", "c1:auth:opencode-go"}}}));
  EXPECT_EQ(params_of("config.enabledModels.scopeProvider"),
            (std::vector<json>{{{"change", "connect"}, {"provider", "opencode"}, {"requestId", "c1:scope:connect:opencode"}},
                               {{"change", "connect"}, {"provider", "opencode-go"}, {"requestId", "c1:scope:connect:opencode-go"}}}));
  // Comparing each method separately would not show how they interleave. Each provider is
  // finished, key first and scope second, before the next one starts.
  std::vector<std::string> order;
  for (const auto& method : methods_of(daemon))
    if (method == "auth.set" || method == "config.enabledModels.scopeProvider") order.push_back(method);
  EXPECT_EQ(order, (std::vector<std::string>{"auth.set", "config.enabledModels.scopeProvider", "auth.set",
                                             "config.enabledModels.scopeProvider"}));
  EXPECT_EQ(calls_of(daemon, "models.catalog").size(), 2u) << "the catalogue is asked again after the connect";
}

TEST_F(OpencodeCommands, OnlyTheServicesAuthenticationRefusalKeepsAKeyOut) {
  struct Case {
    const char* name;
    test_support::http::ScriptedAnswer answer;
    std::string error;  // empty: the key is stored
  };
  // Only the first row is refused: status 401, a body that is an object, and in it an error object
  // of type AuthError. The other rows each break one of these conditions, some with the word
  // AuthError still in the text, and the key is stored because the service has not clearly
  // rejected it.
  const Case cases[] = {
      {"refused as an authentication error", {.status = 401, .headers = {}, .body = R"({"error":{"type":"AuthError"}})", .delay = {}},
       "OpenCode does not recognise this API key"},
      {"401 of another type", {.status = 401, .headers = {}, .body = R"({"error":{"type":"RateLimited"}})", .delay = {}}, ""},
      {"401 that is not JSON", {.status = 401, .headers = {}, .body = "unauthorised", .delay = {}}, ""},
      {"401 nested without end",
       {.status = 401, .headers = {},
        .body = R"({"error":{"type":"AuthError","more":)" + test_support::nested_arrays() + "}}", .delay = {}},
       ""},
      {"401 that is no object", {.status = 401, .headers = {}, .body = R"(["AuthError"])", .delay = {}}, ""},
      {"401 with a text error", {.status = 401, .headers = {}, .body = R"({"error":"AuthError"})", .delay = {}}, ""},
      {"500", {.status = 500, .headers = {}, .body = R"({"error":{"type":"AuthError"}})", .delay = {}}, ""},
      {"a redirect", {.status = 307, .headers = {{"location", service.url() + "/elsewhere"}}, .body = {}, .delay = {}}, ""},
  };
  // The daemon's record grows over the whole loop, so it is compared with a running count: 0 after
  // the refusal and 7 after the last of the eight rows.
  std::size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.answer("POST", kCheckPath, c.answer);
    EXPECT_EQ(error_of("opencode_connect", {{"apiKey", kKey}, {"providers", {"opencode"}}}), c.error);
    if (c.error.empty()) ++stored;
    EXPECT_EQ(params_of("auth.set").size(), stored);
  }
  // The redirect points back at this same fake, so following it would leave a request for
  // /elsewhere in the list.
  for (const auto& request : service.requests()) EXPECT_EQ(request.target, kCheckPath) << "a redirect was followed";
}

TEST_F(OpencodeCommands, KeysOfABadFormNeverReachTheServiceOrTheDaemon) {
  struct Case {
    const char* name;
    json members;
    std::string error;
  };
  // 513 is one byte over the limit. The no-break space takes two bytes in UTF-8, neither of them
  // an ASCII blank, so a test for ASCII whitespace alone would miss it. In "sk\x01zen" the escape
  // ends at the z because that is no hex digit; a letter from a to f there would become part of
  // it.
  const Case cases[] = {
      {"a leading !", {{"apiKey", "!sk-zen"}}, "an OpenCode API key cannot start with !"},
      {"over 512 bytes", {{"apiKey", std::string(513, 'k')}}, "that does not look like an OpenCode API key"},
      {"a space inside", {{"apiKey", "sk zen"}}, "that does not look like an OpenCode API key"},
      {"a control character", {{"apiKey", "sk\x01zen"}}, "that does not look like an OpenCode API key"},
      {"a no-break space inside", {{"apiKey", "sk\u00a0zen"}}, "that does not look like an OpenCode API key"},
      {"none typed and none with the daemon", {{"apiKey", "  "}}, "enter an OpenCode API key"},
      {"none saved by the app", {{"fromOpenCodeApp", true}}, "the OpenCode app on this Mac has no OpenCode key saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto members = c.members;
    members["providers"] = {"opencode"};
    EXPECT_EQ(error_of("opencode_connect", members), c.error);
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(calls_of(daemon, "auth.set").empty());
  // Only the blank key leads to a question to the daemon, since blanks count as nothing typed.
  // Malformed keys are refused before that, and a request for the app's key does not fall back to
  // the daemon's.
  const auto resolved_for = params_of("auth.resolve");
  ASSERT_EQ(resolved_for.size(), 1u);
  EXPECT_EQ(resolved_for[0], (json{{"provider", "opencode"}}));
}

TEST_F(OpencodeCommands, AKeyComesFromTheAppOrTheDaemonWhenNoneIsTyped) {
  // XDG_DATA_HOME points at this directory, so this is where the relay looks for the app's file.
  // The earlier tests leave it absent.
  test_support::write_text(data / "opencode" / "auth.json", R"({"opencode":{"type":"api","key":"sk-from-app"}})", 0600);
  EXPECT_EQ(command("opencode_status", json::object())["data"]["appKeyAvailable"], true);
  // The file holds the key under "opencode", and it is used here for opencode-go: the entry is not
  // looked up by the provider being connected.
  ASSERT_TRUE(command("opencode_connect", {{"fromOpenCodeApp", true}, {"providers", {"opencode-go"}}}).value("ok", false));
  resolved = "sk-from-daemon";
  // With neither a typed key nor the app's flag, the relay asks the daemon, which now has one.
  ASSERT_TRUE(command("opencode_connect", {{"providers", {"opencode"}}}).value("ok", false));
  const auto stored = params_of("auth.set");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["key"], "sk-from-app");
  EXPECT_EQ(stored[1]["key"], "sk-from-daemon");
  // Keys from the app and the daemon are checked with the service just like typed ones.
  const auto checks = service.requests();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].headers.get("authorization"), "Bearer sk-from-daemon");

  // With no provider named the key is still checked; nothing is stored.
  ASSERT_TRUE(command("opencode_connect", {{"apiKey", kKey}}).value("ok", false));
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(params_of("auth.set").size(), 2u);
}

TEST_F(OpencodeCommands, ChoosingModelsNamesTheOtherProvidersOnceInByteOrder) {
  // opencode-go appears twice and one entry has an empty provider. The list of others must hold
  // the first only once and leave the second out, along with the provider being chosen for.
  catalogue = json::parse(R"([{"provider":"opencode","id":"big"},{"provider":"opencode-go","id":"k2"},
      {"provider":"studio","id":"qwen"},{"provider":"opencode-go","id":"glm"},{"provider":"","id":"stray"}])");
  ASSERT_TRUE(command("opencode_set_models", {{"requestId", "m1"}, {"provider", "opencode"}, {"allModels", true}, {"modelIds", {"big"}}}).value("ok", false));
  ASSERT_TRUE(command("opencode_set_models", {{"requestId", ""}, {"provider", "opencode"}, {"modelIds", {"big", "small"}}}).value("ok", false));
  EXPECT_EQ(error_of("opencode_set_models", {{"provider", "opencode"}}), "choose at least one model, or disconnect the service");
  // The third command named no models and was refused before reaching the daemon, so only two
  // changes are recorded.
  const auto changes = params_of("config.enabledModels.scopeProvider");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], json::parse(R"({"change":"choose","patterns":["opencode/*"],"others":["opencode-go","studio"],
      "provider":"opencode","requestId":"m1:scope:choose:opencode"})"));
  EXPECT_EQ(changes[1]["patterns"], json::parse(R"(["opencode/big","opencode/small"])"));
  const auto id = changes[1]["requestId"].get<std::string>();
  // The empty requestId is replaced by a generated one of 36 characters. With the 22 of the suffix
  // the whole id has 58.
  EXPECT_EQ(id.size(), 36 + std::string(":scope:choose:opencode").size()) << id;
  EXPECT_TRUE(id.ends_with(":scope:choose:opencode")) << id;
  EXPECT_EQ(calls_of(daemon, "models.catalog").size(), 1u) << "choosing keeps the catalogue cache";
}

TEST_F(OpencodeCommands, DisconnectRemovesTheKeyThenNarrowsAndAFailureStopsIt) {
  ASSERT_TRUE(command("opencode_disconnect", {{"requestId", ""}, {"provider", "opencode-go"}}).value("ok", false));
  const auto removed = params_of("auth.remove");
  const auto scoped = params_of("config.enabledModels.scopeProvider");
  ASSERT_EQ(removed.size(), 1u);
  ASSERT_EQ(scoped.size(), 1u);
  // The relay made this id itself, so the test takes it from the first call and expects the second
  // to share its stem. Removing the five characters of ":auth" gives that stem. Unlike on connect,
  // the provider is not part of the auth id.
  const auto base = removed[0]["requestId"].get<std::string>();
  ASSERT_TRUE(base.ends_with(":auth")) << base;
  EXPECT_EQ(removed[0]["provider"], "opencode-go");
  EXPECT_EQ(scoped[0], (json{{"change", "disconnect"}, {"provider", "opencode-go"},
                             {"requestId", base.substr(0, base.size() - 5) + ":scope:disconnect:opencode-go"}}));

  // With the removal refused, the scope must stay as it is; the one scope call counted below is
  // from the successful disconnect above.
  refused_method = "auth.remove";
  EXPECT_EQ(error_of("opencode_disconnect", {{"provider", "opencode"}}), "provider refused");
  EXPECT_EQ(params_of("config.enabledModels.scopeProvider").size(), 1u);
  refused_method = "auth.set";
  // The first provider's auth.set is refused, so neither its scope change nor anything for
  // opencode-go follows.
  EXPECT_EQ(error_of("opencode_connect", {{"apiKey", kKey}, {"providers", {"opencode", "opencode-go"}}}), "provider refused");
  EXPECT_EQ(params_of("auth.set").size(), 1u) << "the providers after a failure are not touched";
}

class OpencodeServiceAway : public OpencodeCommands {
 protected:
  // The fake service still runs, but the relay is not given its address.
  OpencodeServiceAway() : OpencodeCommands(false) {}
};

TEST_F(OpencodeServiceAway, AServiceThatCannotBeReachedKeepsTheKeyOut) {
  const auto error = error_of("opencode_connect", {{"apiKey", kKey}, {"providers", {"opencode"}}});
  // Only the beginning is compared because the rest comes from the failed connection and can
  // differ between systems. A key that could not be checked at all is not stored.
  EXPECT_TRUE(error.starts_with("could not reach OpenCode to check the key: ")) << error;
  EXPECT_TRUE(calls_of(daemon, "auth.set").empty());
}

class SlowOpencodeService : public OpencodeCommands {
 protected:
  // A limit of 200 ms keeps the test short while staying far below the delay that the test
  // scripts.
  SlowOpencodeService() : OpencodeCommands(true, {.opencode_key_check = std::chrono::milliseconds(200)}) {}
};

TEST_F(SlowOpencodeService, ACheckThatRunsOutOfTimeLetsTheKeyThrough) {
  // The late answer would refuse the key if it were waited for. Success therefore shows that the
  // check was given up at its limit, and that running out of time counts in the key's favour,
  // unlike a failed connection.
  service.answer("POST", kCheckPath, {.status = 401, .headers = {}, .body = R"({"error":{"type":"AuthError"}})", .delay = std::chrono::seconds(5)});
  ASSERT_TRUE(command("opencode_connect", {{"apiKey", kKey}, {"providers", {"opencode"}}}).value("ok", false));
  EXPECT_EQ(params_of("auth.set").size(), 1u);
}

}  // namespace
