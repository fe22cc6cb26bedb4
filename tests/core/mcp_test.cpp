/*
 * Checks how MCP server listings survive being read from JSON and written again, which defaults
 * are filled in, which members are dropped, and which message a malformed answer yields. Most
 * checks go through relayed, which turns success and failure alike into one text, so the tables
 * can compare plain strings. The approval mode tests need a record to read from, so a small one is
 * declared here together with its RecordTraits specialisation, which has to come before the first
 * from_text that uses it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/mcp.hpp"

namespace {

using core::mcp::ApprovalMode;
using core::mcp::McpListing;
using core::mcp::McpServer;
using nlohmann::json;

// The listing as a client receives it: read from the agent daemon's answer and written again.
std::string relayed(const char* answer) {
  // json::parse throws on text that is not JSON, so each answer in the tables is well formed and
  // the errors under test come from the shape of the value, not from the parser.
  const auto listing = core::read::from_value<McpListing>(json::parse(answer));
  // The prefix keeps a refusal from being mistaken for a written listing.
  if (!listing) return "error: " + listing.error().message;
  return McpServer::serialize(*listing).dump();
}

TEST(McpListing, IsRelayedWithDefaultsAndWithoutEmptyMembers) {
  struct Case {
    const char* name;
    const char* answer;
    const char* written;
  };
  // The written keys are in alphabetical order, whatever order the answer had. A server with only
  // a name still gets its plain members, with enabled defaulting to true and oauth to false, while
  // texts and lists such as target, note and staleTools disappear when empty. readOnly has three
  // states: true and false are written, null counts as not given. In the array form members go by
  // position, so [[["a","s"]],["e"]] holds the servers and then the errors, and the server has
  // name "a" and scope "s".
  const std::vector<Case> cases = {
      {"a server with only a name",
       R"({"servers":[{"name":"x"}]})",
       R"({"checkedAt":0,"errors":[],"servers":[{"enabled":true,"exposure":"","name":"x","oauth":false,"scope":"","source":"","state":"","tools":[],"transport":""}]})"},
      {"empty texts and lists are left out",
       R"({"servers":[{"name":"x","target":"","staleTools":[],"error":"","description":"","about":"","approvalDefault":""}],"note":"","errors":[]})",
       R"({"checkedAt":0,"errors":[],"servers":[{"enabled":true,"exposure":"","name":"x","oauth":false,"scope":"","source":"","state":"","tools":[],"transport":""}]})"},
      {"every member given",
       R"({"checkedAt":1700000000123,"note":"n","errors":["e1","e2"],"servers":[{"name":"s","scope":"user","source":"config","target":"npx s","enabled":false,"exposure":"all","transport":"stdio","state":"connected","tools":[{"name":"t","description":"d","readOnly":true,"destructive":false,"exposure":"direct","approval":"ask"}],"staleTools":["old"],"error":"boom","oauth":true,"description":"desc","about":"ab","approvalDefault":"allow","plugin":{"name":"pl","version":"1.0","skills":["k1","k2"]}}]})",
       R"({"checkedAt":1700000000123,"errors":["e1","e2"],"note":"n","servers":[{"about":"ab","approvalDefault":"allow","description":"desc","enabled":false,"error":"boom","exposure":"all","name":"s","oauth":true,"plugin":{"name":"pl","skills":["k1","k2"],"version":"1.0"},"scope":"user","source":"config","staleTools":["old"],"state":"connected","target":"npx s","tools":[{"approval":"ask","description":"d","destructive":false,"exposure":"direct","name":"t","readOnly":true}],"transport":"stdio"}]})"},
      {"a null plug-in is none and a bare plug-in keeps its name",
       R"({"servers":[{"name":"a","plugin":null},{"name":"b","plugin":{"name":"p","version":""}}]})",
       R"({"checkedAt":0,"errors":[],"servers":[{"enabled":true,"exposure":"","name":"a","oauth":false,"scope":"","source":"","state":"","tools":[],"transport":""},{"enabled":true,"exposure":"","name":"b","oauth":false,"plugin":{"name":"p"},"scope":"","source":"","state":"","tools":[],"transport":""}]})"},
      {"readOnly false stays, null goes",
       R"({"servers":[{"name":"a","tools":[{"name":"t1","readOnly":false,"destructive":null},{"name":"t2","readOnly":null}]}]})",
       R"({"checkedAt":0,"errors":[],"servers":[{"enabled":true,"exposure":"","name":"a","oauth":false,"scope":"","source":"","state":"","tools":[{"exposure":"","name":"t1","readOnly":false},{"exposure":"","name":"t2"}],"transport":""}]})"},
      {"unknown members are dropped everywhere",
       R"({"x":1,"servers":[{"name":"a","y":[{}],"tools":[{"name":"t","z":null}],"plugin":{"name":"p","w":true}}]})",
       R"({"checkedAt":0,"errors":[],"servers":[{"enabled":true,"exposure":"","name":"a","oauth":false,"plugin":{"name":"p"},"scope":"","source":"","state":"","tools":[{"exposure":"","name":"t"}],"transport":""}]})"},
      {"array forms",
       R"([[["a","s"]],["e"]])",
       R"({"checkedAt":0,"errors":["e"],"servers":[{"enabled":true,"exposure":"","name":"a","oauth":false,"scope":"s","source":"","state":"","tools":[],"transport":""}]})"},
      {"no servers", R"({"servers":[]})", R"({"checkedAt":0,"errors":[],"servers":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(relayed(c.answer), c.written);
  }
}

TEST(McpListing, BadAnswersAreRefusedWhole) {
  struct Case {
    const char* answer;
    const char* message;
  };
  // One bad member anywhere refuses the whole listing, as with server "b", whose null enabled also
  // costs the valid server "a". Null is not the same as absent for enabled, scope and tools,
  // unlike for plugin. A number written as 1.0 or 1e3 is a floating point value even though it is
  // whole, and 9223372036854775808 is one above the largest i64. An empty array fails because the
  // first position is a required member.
  const std::vector<Case> cases = {
      {R"({})", "missing field `servers`"},
      {R"({"servers":[{"scope":"u"}]})", "missing field `name`"},
      {R"({"servers":[{"name":"a","tools":[{"description":"d"}]}]})", "missing field `name`"},
      {R"({"servers":[{"name":"a","plugin":{}}]})", "missing field `name`"},
      {R"({"servers":[{"name":"a"},{"name":"b","enabled":null}]})", "invalid type: null, expected a boolean"},
      {R"({"servers":[{"name":"a","scope":null}]})", "invalid type: null, expected a string"},
      {R"({"servers":[{"name":"a","tools":null}]})", "invalid type: null, expected a sequence"},
      {R"({"servers":[{"name":"a","oauth":"yes"}]})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"servers":{}})", "invalid type: map, expected a sequence"},
      {R"({"servers":[],"checkedAt":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"servers":[],"checkedAt":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"servers":[],"checkedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([])", "invalid length 0, expected struct McpListing with 4 elements"},
      {R"({"servers":[[]]})", "invalid length 0, expected struct McpServer with 16 elements"},
      {R"({"servers":[{"name":"a","tools":[[]]}]})", "invalid length 0, expected struct McpTool with 6 elements"},
      {R"({"servers":[{"name":"a","plugin":[]}]})", "invalid length 0, expected struct McpPlugin with 3 elements"},
      {R"(["x"])", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(relayed(c.answer), std::string("error: ") + c.message);
  }
}

TEST(McpListing, ServerListsReadFromAnArray) {
  // The server type can also be read as a bare list, outside a listing, and gets the same
  // defaults, so enabled is true without being given. A single object is not taken as a list of
  // one.
  const auto servers = core::read::from_value<std::vector<McpServer>>(json::parse(R"([{"name":"a"},{"name":"b"}])"));
  ASSERT_TRUE(servers);
  ASSERT_EQ(servers->size(), 2u);
  EXPECT_EQ((*servers)[1].name, "b");
  EXPECT_TRUE((*servers)[1].enabled);
  EXPECT_EQ(core::read::from_value<std::vector<McpServer>>(json::parse(R"({"name":"a"})")).error().message,
            "invalid type: map, expected a sequence");
}

// The smallest record that can carry an approval mode. The optional makes a missing member and a
// null one read alike, as no mode.
struct NewToolsAccess {
  std::optional<ApprovalMode> mode;
};

}  // namespace

// A specialisation must stand in a namespace that encloses its template, so the unnamed namespace
// is closed before it and reopened after. NewToolsAccess remains visible because both are in the
// same translation unit.
template <>
struct core::read::RecordTraits<NewToolsAccess> {
  static constexpr std::string_view name = "NewToolsAccess";
  // Ties the JSON key to the field. Marking it optional is what lets {} read as a record without a
  // mode instead of failing with a missing field.
  static constexpr auto members = std::tuple{optional("newToolsAccess", &NewToolsAccess::mode)};
};

namespace {

TEST(ApprovalModes, ReadByExactNameOrSingleKeyObject) {
  struct Case {
    const char* text;
    std::optional<ApprovalMode> mode;
  };
  // A mode may be a plain string or an object whose single key is the mode's name with null as its
  // value, so {"off":null} reads as off.
  const std::vector<Case> cases = {
      {R"({"newToolsAccess":"allow"})", ApprovalMode::allow},
      {R"({"newToolsAccess":"ask_writes"})", ApprovalMode::ask_writes},
      {R"({"newToolsAccess":"ask"})", ApprovalMode::ask},
      {R"({"newToolsAccess":{"off":null}})", ApprovalMode::off},
      {R"({"newToolsAccess":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = core::read::from_text<NewToolsAccess>(c.text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->mode, c.mode);
  }
  // Names are matched with their exact letter case. Only the beginning of the message is compared,
  // so whatever from_text may add after the list of variants is left open.
  const auto upper = core::read::from_text<NewToolsAccess>(R"({"newToolsAccess":"ASK"})");
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().message.starts_with(
      "unknown variant `ASK`, expected one of `allow`, `ask_writes`, `ask`, `off`"))
      << upper.error().message;
}

// These are the same spellings that the reader accepts above, so a mode that is written out can be
// read back.
TEST(ApprovalModes, NamesAreTheTextsPassedOn) {
  EXPECT_EQ(core::mcp::name(ApprovalMode::allow), "allow");
  EXPECT_EQ(core::mcp::name(ApprovalMode::ask_writes), "ask_writes");
  EXPECT_EQ(core::mcp::name(ApprovalMode::ask), "ask");
  EXPECT_EQ(core::mcp::name(ApprovalMode::off), "off");
}

}  // namespace
