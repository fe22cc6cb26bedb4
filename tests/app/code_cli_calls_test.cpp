// What each MCP tool and each sub-command of the command-line client asks of the coding API.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app/code_cli/authorize.hpp"
#include "app/code_cli/commands.hpp"
#include "app/code_cli/tool_call.hpp"
#include "app/code_cli/tools.hpp"
#include "app/code_cli/watch.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using app::code_cli::ApiCall;
using nlohmann::json;

// Flattens a call or its error into one line for comparison. The JSON library keeps object keys
// sorted, so expected bodies list them alphabetically whatever order the input had. A body holding
// JSON null prints as "null", while a call without a body ends after its path.
std::string shown(const std::expected<ApiCall, std::string>& call) {
  if (!call) return "error: " + call.error();
  return call->method + " " + call->path + (call->body ? " " + call->body->dump() : std::string());
}

// A session id that is missing or not a string leaves an empty path segment and is not an error,
// while one with characters such as "/", "." or a space is refused. Arguments may be null, which
// counts as none given, but an array is refused.
TEST(CodeToolRequest, EachToolMapsToOneRequest) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* expected;
  };
  // A cursor or limit that is negative, fractional or a string falls back to 0 or 100, yet a limit
  // of 0 is kept. The tool's name decides the action: code_prompt called with "action":"compact"
  // still sends "prompt". Interaction ids are percent-encoded byte by byte, so "é" becomes %C3%A9,
  // and dots are encoded too, so ".." cannot act as a path step.
  const Case cases[] = {
      {"code_capabilities", "null", "GET /v1/code/capabilities"},
      {"code_list", "{}", "GET /v1/code/sessions"},
      {"code_create", R"({"command_id":"c1","cwd":"/w"})", R"(POST /v1/code/sessions {"command_id":"c1","cwd":"/w"})"},
      {"code_get", R"({"session_id":"abc","cursor":5})", "GET /v1/code/sessions/abc"},
      {"code_get", "{}", "GET /v1/code/sessions/"},
      {"code_get", R"({"session_id":7})", "GET /v1/code/sessions/"},
      {"code_read", R"({"session_id":"s"})", "GET /v1/code/sessions/s/messages?cursor=0&limit=100"},
      {"code_read", R"({"session_id":"s","cursor":3,"limit":-5})", "GET /v1/code/sessions/s/messages?cursor=3&limit=100"},
      {"code_read", R"({"session_id":"s","cursor":-1,"limit":2.5})", "GET /v1/code/sessions/s/messages?cursor=0&limit=100"},
      {"code_read", R"({"session_id":"s","limit":"7"})", "GET /v1/code/sessions/s/messages?cursor=0&limit=100"},
      {"code_changes", R"({"session_id":"s","limit":1})", "GET /v1/code/sessions/s/changes"},
      {"code_interactions", R"({"session_id":"s"})", "GET /v1/code/sessions/s/interactions"},
      {"code_open", R"({"session_id":"s","cursor":1})", R"(POST /v1/code/sessions/s/open {"cursor":1,"session_id":"s"})"},
      {"code_prompt", R"({"session_id":"abc","text":"hi","action":"compact"})",
       R"(POST /v1/code/sessions/abc/commands {"action":"prompt","session_id":"abc","text":"hi"})"},
      {"code_follow_up", R"({"session_id":"s","command_id":"k"})",
       R"(POST /v1/code/sessions/s/commands {"action":"follow_up","command_id":"k","session_id":"s"})"},
      {"code_compact", "null", R"(POST /v1/code/sessions//commands {"action":"compact"})"},
      {"code_steer", "[1]", "error: arguments must be an object"},
      {"code_events", R"({"after":9,"limit":0})", "GET /v1/code/events?after=9&limit=0"},
      {"code_events", "null", "GET /v1/code/events?after=0&limit=100"},
      {"code_resolve_interaction", R"({"interaction_id":"i-1_~","command_id":"k","response":{}})",
       R"(POST /v1/code/interactions/i-1_~/resolve {"command_id":"k","interaction_id":"i-1_~","response":{}})"},
      {"code_resolve_interaction", R"({"interaction_id":"../x?y=1 é"})",
       R"(POST /v1/code/interactions/%2E%2E%2Fx%3Fy%3D1%20%C3%A9/resolve {"interaction_id":"../x?y=1 é"})"},
      {"code_resolve_interaction", "null", "POST /v1/code/interactions//resolve null"},
      {"code_nothing", "{}", "error: unknown coding tool"},
      {"", "null", "error: unknown coding tool"},
      // The session id is checked before the tool is looked up, whatever the tool.
      {"code_get", R"({"session_id":"a/b"})", "error: invalid session_id"},
      {"code_get", R"({"session_id":"a.b"})", "error: invalid session_id"},
      {"code_list", R"({"session_id":"a b"})", "error: invalid session_id"},
      {"code_nothing", R"({"session_id":"../x"})", "error: invalid session_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(shown(app::code_cli::tool_request(c.tool, json::parse(c.arguments))), c.expected);
  }
}

TEST(CodeToolRequest, ResultsCarryTheAnswerOrTheFailure) {
  // The list of pairs with string keys becomes an object, and the inner {1, 2} an array.
  const json answer = {{"b", 1}, {"a", {1, 2}}};
  // A success carries the answer twice, as serialised text and as a structured value. A failure
  // has the message alone and no structuredContent member.
  EXPECT_EQ(app::code_cli::tool_result(answer).dump(),
            R"({"content":[{"text":"{\"a\":[1,2],\"b\":1}","type":"text"}],"isError":false,"structuredContent":{"a":[1,2],"b":1}})");
  EXPECT_EQ(app::code_cli::tool_result(std::unexpected(std::string("409 Conflict: {}"))).dump(),
            R"({"content":[{"text":"409 Conflict: {}","type":"text"}],"isError":true})");
}

TEST(CodeTools, CatalogueListsSixteenToolsWithSchemasAndHints) {
  const auto list = app::code_cli::tools();
  // The order is part of the check, and the indexes further down rely on it: 0 is
  // code_capabilities, 2 code_create, 8 code_prompt, 9 code_steer and 15 code_resolve_interaction.
  const std::vector<std::string> names = {
      "code_capabilities", "code_list",     "code_create",       "code_get",       "code_read",
      "code_changes",      "code_interactions", "code_open",     "code_prompt",    "code_steer",
      "code_follow_up",    "code_interrupt", "code_resume",      "code_compact",   "code_events",
      "code_resolve_interaction"};
  // The hint does not follow the HTTP method: code_open is listed here although its request is a
  // POST.
  const std::set<std::string> read_only = {"code_get",    "code_list",    "code_read",         "code_open",
                                           "code_events", "code_changes", "code_capabilities", "code_interactions"};
  // This has to stop the test on a mismatch, because the loop indexes the list by the positions of
  // the names.
  ASSERT_EQ(list.size(), names.size());
  for (std::size_t at = 0; at < names.size(); ++at) {
    SCOPED_TRACE(names[at]);
    const auto& entry = list[at];
    EXPECT_EQ(entry["name"], names[at]);
    // Comparing the whole object also rules out any further annotation.
    EXPECT_EQ(entry["annotations"], json({{"readOnlyHint", read_only.contains(names[at])}}));
    EXPECT_EQ(entry["inputSchema"]["type"], "object");
    EXPECT_TRUE(entry["description"].is_string());
    // A name that is required but not declared among the properties would make the schema
    // contradict itself.
    for (const auto& required : entry["inputSchema"]["required"])
      EXPECT_TRUE(entry["inputSchema"]["properties"].contains(required.get<std::string>()));
  }
  // JSON arrays compare in order, so the sequence of the required names is fixed here as well.
  EXPECT_EQ(list[2]["inputSchema"]["properties"]["model"],
            json::parse(R"({"properties":{"id":{"type":"string"},"provider":{"type":"string"}},"required":["provider","id"],"type":"object"})"));
  EXPECT_EQ(list[2]["inputSchema"]["required"], json({"command_id", "cwd"}));
  EXPECT_EQ(list[9]["description"], list[8]["description"]);
  EXPECT_EQ(list[8]["inputSchema"]["properties"]["expected_revision"], json({{"type", "integer"}}));
  EXPECT_EQ(list[15]["inputSchema"]["required"], json({"interaction_id", "command_id", "response"}));
  // A tool without parameters still has a full object schema, with empty properties and an empty
  // required list.
  EXPECT_EQ(list[0]["inputSchema"], json::parse(R"({"properties":{},"required":[],"type":"object"})"));
}

TEST(CodeCommands, EachCommandMapsToOneRequest) {
  struct Case {
    std::vector<std::string> arguments;
    const char* expected;
  };
  // Unlike the tools, the commands take their arguments as typed: "s/x" goes into the path
  // unencoded, and the method "patch" keeps its lower case. Bodies are parsed and written again,
  // which drops the spaces and sorts the keys. Only interrupt and resume add a command id; message
  // sends the body it was given.
  const Case cases[] = {
      {{"health"}, "GET /v1/code/health"},
      {{"models"}, "GET /v1/code/models"},
      {{"list"}, "GET /v1/code/sessions"},
      {{"get", "s/x"}, "GET /v1/code/sessions/s/x"},
      {{"read", "s"}, "GET /v1/code/sessions/s/messages"},
      {{"changes", "s"}, "GET /v1/code/sessions/s/changes"},
      {{"interactions", "s"}, "GET /v1/code/sessions/s/interactions"},
      {{"create", R"({"cwd":"/w", "command_id":"c1"})"}, R"(POST /v1/code/sessions {"command_id":"c1","cwd":"/w"})"},
      {{"message", "s", R"({"action":"steer"})"}, R"(POST /v1/code/sessions/s/commands {"action":"steer"})"},
      {{"interrupt", "s"}, R"(POST /v1/code/sessions/s/commands {"action":"interrupt","command_id":"id-1"})"},
      {{"resume", "s"}, R"(POST /v1/code/sessions/s/commands {"action":"resume","command_id":"id-1"})"},
      {{"request", "patch", "/v1/code/x"}, "patch /v1/code/x"},
      {{"request", "PUT", "/v1/code/x", "[1]"}, "PUT /v1/code/x [1]"},
      {{"get"}, "error: get requires argument 1"},
      {{"interrupt"}, "error: interrupt requires argument 1"},
      {{"message", "s"}, "error: message requires argument 2"},
      {{"request", "GET"}, "error: request requires argument 2"},
      {{"create", "{"}, "error: EOF while parsing an object at line 1 column 1"},
      {{"frob"}, "error: unknown command frob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    // The id source is passed in, so a fixed "id-1" makes the generated bodies predictable.
    EXPECT_EQ(shown(app::code_cli::command_call(c.arguments, [] { return std::string("id-1"); })), c.expected);
  }
}

TEST(CodeCommands, WatchStartsAtTheCursorGivenOrZero) {
  // One sign is allowed before the digits, and the whole text has to be a number: "12x" gives 0,
  // not 12. The last two cases stand on either side of the 64-bit limit; the value one above it
  // gives 0 and is not clamped to the maximum.
  const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
      {std::nullopt, 0}, {"42", 42}, {"+7", 7}, {"-3", -3}, {"x", 0}, {"12x", 0}, {"", 0}, {"+-1", 0},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0}};
  for (const auto& [text, cursor] : cases) {
    SCOPED_TRACE(std::string(text.value_or("(none)")));
    EXPECT_EQ(app::code_cli::watch_cursor(text), cursor);
  }
}

TEST(CodeAuthorize, PrincipalFromTheOptions) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  std::filesystem::create_directories(dir.path() / "b");
  std::filesystem::create_directory_symlink(dir.path() / "a", dir.path() / "link");
  // The expected roots are canonical because the temporary directory may itself lie behind a
  // symbolic link.
  const auto a = std::filesystem::canonical(dir.path() / "a").string();
  const auto b = std::filesystem::canonical(dir.path() / "b").string();

  // The first root is given through the link and must come out as the directory it points to.
  // Roots keep the order of their options.
  const auto read_only =
      app::code_cli::cli_principal({"--root", (dir.path() / "link").string(), "--root", b, "--read-only"});
  ASSERT_TRUE(read_only) << read_only.error();
  EXPECT_EQ(*read_only, json({{"id", "pelorin-code:cli"},
                              {"label", "Pelorin code CLI"},
                              {"actions", {"list", "get", "read", "events", "interactions", "changes"}},
                              {"allowed_roots", {a, b}},
                              {"all_sessions", true}}));
  // Without --read-only the principal gets all fifteen actions, where the read-only one has six.
  const auto full = app::code_cli::cli_principal({"--root", b});
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)["actions"], json({"create", "list", "get", "read", "events", "prompt", "steer", "follow_up",
                                      "interrupt", "resume", "compact", "interactions", "resolve_interaction",
                                      "changes", "open"}));

  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  // --read-only does not stand in for a root, and an option at the end without its value is
  // refused even after a valid root. A missing directory fails with the system's own error text,
  // since the path has to be resolved.
  const Case refused[] = {
      {{}, "authorize requires at least one explicit --root directory"},
      {{"--read-only"}, "authorize requires at least one explicit --root directory"},
      {{"--root", a, "--root"}, "--root requires a directory"},
      {{"--root", (dir.path() / "missing").string()}, "No such file or directory (os error 2)"},
      {{"--roots", a}, "unknown authorize option --roots"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    const auto principal = app::code_cli::cli_principal(c.options);
    ASSERT_FALSE(principal);
    EXPECT_EQ(principal.error(), c.message);
  }
}

}  // namespace
