/*
 * Pins the JSON written for a list of slash commands, with keys sorted and an empty argument hint
 * left out, and the rule that decides which command names are valid.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/slash_command.hpp"

using core::protocol::SlashCommand;
using core::protocol::valid_slash_command_name;

TEST(SlashCommand, ListLeavesOutAnEmptyArgumentHint) {
  const auto list = SlashCommand::serialize_list({
      {"review", "Pi skill command", "skill", true, ""},
      {"deploy", "Ship it", "extension", false, "<target>"},
  });
  EXPECT_EQ(base::json::dump(list),
            R"([{"acceptsArguments":true,"description":"Pi skill command","name":"review","source":"skill"},)"
            R"({"acceptsArguments":false,"argumentHint":"<target>","description":"Ship it","name":"deploy",)"
            R"("source":"extension"}])");
  // No commands still give an array, not null.
  EXPECT_EQ(base::json::dump(SlashCommand::serialize_list({})), "[]");
}

TEST(SlashCommandName, FollowsTheNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Valid names start with an ASCII letter, go on with letters, digits, hyphen, underscore or
  // colon, and have at most 128 characters. The last case needs its explicit length to carry the
  // zero byte.
  const std::vector<Case> cases = {
      {"a", true},
      {"Z", true},
      {"review-pr_2:fast", true},
      {"skill:name", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"2fast", false},
      {"-x", false},
      {"_x", false},
      {":x", false},
      {"/review", false},
      {"re/view", false},
      {"two words", false},
      {"tab\there", false},
      {"caf\xC3\xA9", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_slash_command_name(c.name), c.valid);
  }
}
