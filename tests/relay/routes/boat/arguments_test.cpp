// What the sandbox routes read of a request, and the texts they refuse it with.
#include "relay/routes/boat/arguments.hpp"
#include "relay/routes/boat/validate_create.hpp"

#include <gtest/gtest.h>

#include <string>

namespace relay::routes::boat {
namespace {

using nlohmann::json;

TEST(BoatArguments, BodyMustBeAnObjectOrNothing) {
  EXPECT_EQ(body_json(""), json::object());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(body_json(R"({"a":1})"), (json{{"a", 1}}));
  // Only a body of zero length stands for an empty object; a single space is already refused, as
  // is valid JSON of another type.
  for (const char* body : {" ", "[]", "null", "{", "\"x\""}) {
    EXPECT_EQ(body_json(body), std::unexpected(ApiError{400, "request body must be a JSON object"})) << body;
  }
}

TEST(BoatArguments, TheSandboxIdComesFromTheBodyElseTheQuery) {
  struct Case {
    const char* query;
    json body;
    const char* id;  // nullptr: refused
  };
  // A string in the body wins over the query, and a number there counts as absent, so the query is
  // used. A malformed string does not fall back: bx_Upper is refused although the query holds a
  // good id. Values are percent-decoded and trimmed before the check, so %2F.. becomes /.. and
  // fails.
  const Case cases[] = {
      {"id=bx_query", json::object(), "bx_query"},
      {"id=%20bx_query%20", json::object(), "bx_query"},
      {"id=bx_query", {{"sandboxId", " bx_body "}}, "bx_body"},
      {"id=bx_query", {{"sandboxId", 5}}, "bx_query"},
      {"", {{"sandboxId", 5}}, nullptr},
      {"", json::object(), nullptr},
      {"id=bx_", json::object(), nullptr},
      {"id=BX_A1", json::object(), nullptr},
      {"id=bx_a1%2F..", json::object(), nullptr},
      {"id=bx_query", {{"sandboxId", "bx_Upper"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.body.dump());
    const auto id = sandbox_arg(c.query, c.body);
    if (c.id) {
      EXPECT_EQ(id, c.id);
    } else {
      EXPECT_EQ(id, std::unexpected(ApiError{400, "sandboxId must be a bx_ sandbox id"}));
    }
  }
}

TEST(BoatArguments, CreateChecksWhatAChatOrADeviceMaySet) {
  const Caller agent{true, "chat"};
  const Caller device{false, "chat"};
  const std::string name129(129, 'a');
  json many = json::object();
  for (int i = 0; i < 257; ++i) many["V" + std::to_string(i)] = "x";
  json enough = json::object();
  for (int i = 0; i < 256; ++i) enough["V" + std::to_string(i)] = "x";
  struct Case {
    Caller caller;
    json body;
    std::optional<ApiError> refusal;
  };
  // A null from counts as not set, so an agent may send it. An agent's environment of 5 gets 403
  // and not 400, because the caller is checked before the value. For env the limits lie between
  // 256 and 257 variables and between 65,536 and 65,537 bytes in a value; names may start with a
  // letter or underscore, not a digit, and may not hold a hyphen.
  const Case cases[] = {
      {agent, {{"from", nullptr}, {"type", "large"}}, std::nullopt},
      {agent, {{"from", "snapshot-1"}}, ApiError{403, "from is set from the app, not from a chat"}},
      {agent, {{"environment", 5}}, ApiError{403, "environment is set from the app, not from a chat"}},
      {device, {{"from", "snap_1.v-2"}, {"environment", "prod"}}, std::nullopt},
      {device, {{"environment", name129}}, ApiError{400, "environment must be a Boat name"}},
      {device, {{"environment", "my env"}}, ApiError{400, "environment must be a Boat name"}},
      {device, {{"from", ""}}, ApiError{400, "from must be a Boat name"}},
      {device, {{"env", {{"_A1", "x"}, {"b", std::string(65'536, 'v')}}}}, std::nullopt},
      {device, {{"env", enough}}, std::nullopt},
      {agent, {{"env", many}}, ApiError{400, "env must be an object of variable names to strings"}},
      {device, {{"env", {{"1A", "x"}}}}, ApiError{400, "env must be an object of variable names to strings"}},
      {device, {{"env", {{"A", 1}}}}, ApiError{400, "env must be an object of variable names to strings"}},
      {device, {{"env", {{"A", std::string(65'537, 'v')}}}}, ApiError{400, "env must be an object of variable names to strings"}},
      {device, {{"env", {{"A-B", "x"}}}}, ApiError{400, "env must be an object of variable names to strings"}},
      {device, {{"env", json::array()}}, ApiError{400, "env must be an object of variable names to strings"}},
      {device, {{"env", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because some bodies hold values of 64 KiB.
    SCOPED_TRACE(c.body.dump().substr(0, 80));
    const auto checked = validate_create(c.caller, c.body);
    if (c.refusal) {
      EXPECT_EQ(checked, std::unexpected(*c.refusal));
    } else {
      EXPECT_TRUE(checked) << checked.error().message;
    }
  }
}

TEST(BoatArguments, CreateForwardsOnlyWhatTheServiceTakes) {
  // The last four keys, name, attach, remoteCwd and sandboxId, must be missing from the result.
  // The null ttlSeconds must stay, since null is a value of its own there and not the same as
  // leaving the key out.
  const json body = {{"type", "large"}, {"ttlSeconds", nullptr}, {"noEnv", true}, {"environment", "e"}, {"from", "f"},
                     {"env", {{"A", "1"}}}, {"failFast", false}, {"name", "n"}, {"attach", true},
                     {"remoteCwd", "/srv"}, {"sandboxId", "bx_a1"}};
  EXPECT_EQ(create_request(body), (json{{"type", "large"}, {"ttlSeconds", nullptr}, {"noEnv", true}, {"environment", "e"},
                                        {"from", "f"}, {"env", {{"A", "1"}}}, {"failFast", false}}));
  EXPECT_EQ(create_request(json::object()), json::object());
}

TEST(BoatArguments, TheActionAndItsTimeToLive) {
  EXPECT_EQ(action_arg(std::string(""), {{"action", "stop"}}), "") << "the query wins, even empty";
  EXPECT_EQ(action_arg(std::nullopt, {{"action", "stop"}}), "stop");
  EXPECT_EQ(action_arg(std::nullopt, {{"action", 1}}), std::nullopt);
  for (const json& ttl : {json(1), json(3600), json(nullptr)}) EXPECT_EQ(ttl_arg({{"ttlSeconds", ttl}}), ttl);
  // An absent ttlSeconds is refused although an explicit null passes. 1e3 is parsed from text
  // because the JSON library then stores it as a floating-point number, which is refused even
  // though it equals 1000.
  for (const json& body : {json{{"ttlSeconds", 0}}, json{{"ttlSeconds", -5}}, json{{"ttlSeconds", 1.5}},
                           json{{"ttlSeconds", "5"}}, json::parse(R"({"ttlSeconds":1e3})"), json::object()}) {
    EXPECT_EQ(ttl_arg(body), std::unexpected(ApiError{400, "ttlSeconds must be a positive number or null"})) << body;
  }
}

TEST(BoatArguments, RemoteFoldersAndBindings) {
  EXPECT_EQ(remote_cwd_arg(json::object()), "/home/user");
  // A value that is not a string falls back to the default folder, while a string that is a
  // relative path is an error.
  EXPECT_EQ(remote_cwd_arg({{"remoteCwd", 5}}), "/home/user");
  EXPECT_EQ(remote_cwd_arg({{"remoteCwd", "/srv/app/"}}), "/srv/app");
  EXPECT_EQ(remote_cwd_arg({{"remoteCwd", "srv"}}), std::unexpected(ApiError{400, "remoteCwd must be an absolute path"}));
  // The library's default object sorts its keys, so remoteCwd comes first in the text although the
  // binding lists the id first.
  EXPECT_EQ(binding_json(store::BoatBinding{"bx_a1", "/srv"}).dump(), R"({"remoteCwd":"/srv","sandboxId":"bx_a1"})");
  EXPECT_EQ(binding_json(std::optional<store::BoatBinding>()), json(nullptr));
}

}  // namespace
}  // namespace relay::routes::boat
