/*
 * Pins how JSON bodies become the coding API's records, how records are written back, and which
 * ids and actions are accepted. Bodies are parsed to a JSON value first and then read into a
 * record, so the errors checked here concern shape and members, not syntax. Records that were read
 * are serialized again to show that equal requests end as equal text. The scope checks call their
 * functions directly, with no server or store behind them.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "relay/code/bodies.hpp"
#include "relay/code/scope.hpp"

namespace {

using nlohmann::json;
using relay::code::CreateSession;
using relay::code::deserialize;
using relay::code::Principal;
using relay::code::SessionCommand;

// Answers "read" on success, so one string comparison covers both outcomes. The text must be valid
// JSON, because json::parse throws otherwise.
template <class Record>
std::string read_error(const char* text) {
  auto read = deserialize<Record>(json::parse(text));
  return read ? "read" : read.error().message;
}

TEST(CodeBodies, ReadingErrorsNameTheRecordAndTheMember) {
  struct Case {
    const char* body;
    std::string error;
  };
  // An array fills the members by position, and the length in the error is the position of the
  // first required member that is lacking. ["c1"] gives command_id at 0, position 1 may be left
  // out, and cwd is missing at 2, hence "invalid length 2" for an array of one.
  const Case create[] = {
      {R"(["c1"])", "invalid length 2, expected struct CreateSession with 7 elements"},
      {R"([])", "invalid length 0, expected struct CreateSession with 7 elements"},
      {R"({"command_id":"c1"})", "missing field `cwd`"},
      {R"({"cwd":"/w"})", "missing field `command_id`"},
      {R"({"command_id":"c1","cwd":"/w","cwd":"/x"})", "read"},  // a parsed value holds one member per name
      {R"({"command_id":"c1","cwd":"/w","extra":1})", "read"},
      {R"(["c1","","/w"])", "read"},
  };
  for (const auto& c : create) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_error<CreateSession>(c.body), c.error);
  }
  // A revision cannot be negative, while null counts as not given. Only the refusal is pinned
  // here, not its wording.
  EXPECT_NE(read_error<SessionCommand>(R"({"command_id":"c","action":"prompt","expected_revision":-1})"), "read");
  EXPECT_EQ(read_error<SessionCommand>(R"({"command_id":"c","action":"prompt","expected_revision":null})"), "read");
  EXPECT_EQ(read_error<Principal>(R"({"id":"p","actions":[]})"), "missing field `allowed_roots`");
  EXPECT_NE(read_error<CreateSession>(R"("c1")").find("struct CreateSession"), std::string::npos);
}

TEST(CodeBodies, WrittenPayloadsHaveOneTextWhateverTheOrderSent) {
  // One body spells out a null model and the other leaves it out, in another order; both must end
  // as the same record.
  const auto a = deserialize<CreateSession>(json::parse(R"({"command_id":"c1","cwd":"/w","text":"hi","model":null})"));
  const auto b = deserialize<CreateSession>(json::parse(R"({"text":"hi","cwd":"/w","command_id":"c1"})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(serialize(*a).dump(), serialize(*b).dump());
  EXPECT_EQ(serialize(*a).dump(),
            R"({"command_id":"c1","cwd":"/w","delegation_id":"","model":null,"name":"","text":"hi","thinking":""})");

  // Members left out are written with their defaults: null for the revision and the response, an
  // empty string for the text.
  const auto command = deserialize<SessionCommand>(json::parse(R"({"action":"steer","command_id":"s"})"));
  ASSERT_TRUE(command);
  EXPECT_EQ(serialize(*command).dump(),
            R"({"action":"steer","command_id":"s","expected_revision":null,"response":null,"text":""})");
}

TEST(CodeBodies, ReceiptsWriteTheirRevisionEvenWhenZero) {
  // Filled by position: the 4 is the event cursor and the final 0 the revision.
  store::code::CommandReceipt receipt{"c1", "s1", "d1", "run-1", "done", nullptr, 4, 0};
  EXPECT_EQ(relay::code::serialize(receipt).dump(),
            R"({"command_id":"c1","delegation_id":"d1","event_cursor":4,"result":null,"revision":0,)"
            R"("run_id":"run-1","session_id":"s1","status":"done"})");
  // The largest unsigned 64-bit number, 2^64 - 1. Passing through a signed integer or a double on
  // the way would change it.
  receipt.revision = 18446744073709551615u;
  EXPECT_EQ(relay::code::serialize(receipt)["revision"], 18446744073709551615u);
}

TEST(CodeScope, IdsActionsAndGrants) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The longest valid id has 200 characters, so 201 fails. The last one fails because its accented
  // letter is two bytes outside ASCII.
  const Case ids[] = {{"a", true},          {"Ab:c-d_e.9", true},     {std::string(200, 'x'), true},
                      {"", false},          {std::string(201, 'x'), false}, {"a/b", false},
                      {"a b", false},       {"caf\xc3\xa9", false}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(relay::code::valid_id(c.id), c.valid);
  }
  // "*" counts as a known action, and names are compared with their case, so "Get" is unknown.
  EXPECT_FALSE(relay::code::has_unknown_action({"*", "get", "resolve_interaction"}));
  EXPECT_TRUE(relay::code::has_unknown_action({"Get"}));
  EXPECT_TRUE(relay::code::has_unknown_action({"delete"}));

  Principal star;
  star.actions = {"*"};
  Principal getter;
  getter.actions = {"get"};
  // "*" covers list without naming it; a principal holding only get is refused with the name of
  // the action it lacks.
  EXPECT_TRUE(relay::code::granted(star, "list"));
  EXPECT_EQ(relay::code::granted(getter, "list").error().message, "scope_denied: list");
  EXPECT_EQ(relay::code::granted(getter, "list").error().status, 403);
  // Adding or dropping an action has to change this count too.
  EXPECT_EQ(relay::code::all_actions_value().size(), 15u);
}

}  // namespace
