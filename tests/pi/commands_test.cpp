/*
 * Checks the JSON that the command builders write and the slash commands read back from an RPC
 * reply. The builder tests compare dumped text, in which nlohmann's default object sorts its keys,
 * so expected strings list members alphabetically whatever order the code adds them in. Most cases
 * sit in tables run by a loop, with a trace naming the failing row. The tests share no state and
 * need neither a daemon nor a runtime.
 */
#include "pi/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using pi::commands::UiAnswer;

TEST(Commands, PromptCarriesOnlyTheMembersThatApply) {
  // The outermost braces are the vector, the next pair is its one object, and the innermost are
  // that object's members.
  const std::vector<json> image = {{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}}};
  struct Case {
    std::vector<json> images;
    std::string behaviour;
    std::string written;
  };
  // Only the exact spellings "steer" and "followUp" are written. "Steer" and "follow_up" are
  // dropped without an error, so the prompt goes out as if no behaviour had been given.
  const std::vector<Case> cases = {
      {{}, "", R"({"message":"hi","type":"prompt"})"},
      {{}, "Steer", R"({"message":"hi","type":"prompt"})"},
      {{}, "follow_up", R"({"message":"hi","type":"prompt"})"},
      {{}, "steer", R"({"message":"hi","streamingBehavior":"steer","type":"prompt"})"},
      {{}, "followUp", R"({"message":"hi","streamingBehavior":"followUp","type":"prompt"})"},
      {image, "",
       R"({"images":[{"data":"AAAA","mimeType":"image/png","type":"image"}],"message":"hi","type":"prompt"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    EXPECT_EQ(pi::commands::prompt("hi", c.images, c.behaviour).dump(), c.written);
  }
}

TEST(Commands, CompactTrimsItsInstructionsAndDropsEmptyOnes) {
  EXPECT_EQ(pi::commands::compact(" \n ").dump(), R"({"type":"compact"})");
  EXPECT_EQ(pi::commands::compact("").dump(), R"({"type":"compact"})");
  // Trimming covers Unicode spaces too: the no-break space and the ideographic space at the ends
  // go, while the spaces between the words stay.
  EXPECT_EQ(pi::commands::compact("\u00a0 keep the tests \u3000").dump(),
            R"({"customInstructions":"keep the tests","type":"compact"})");
}

TEST(Commands, AUiAnswerTakesOneFormInOrderOfPrecedence) {
  struct Case {
    bool cancelled;
    // Optional, so that an explicit "no" differs from no choice at all: false is written as
    // "confirmed":false, while an absent value falls through to the typed text.
    std::optional<bool> confirmed;
    std::string value;
    std::string written;
  };
  // Cancelling wins over a confirmation, and a confirmation wins over a typed value. With neither,
  // the value is written even when empty, so a response always carries one of the three forms.
  const std::vector<Case> cases = {
      {true, false, "typed", R"({"cancelled":true,"id":"q","type":"extension_ui_response"})"},
      {false, false, "typed", R"({"confirmed":false,"id":"q","type":"extension_ui_response"})"},
      {false, true, "", R"({"confirmed":true,"id":"q","type":"extension_ui_response"})"},
      {false, std::nullopt, "typed", R"({"id":"q","type":"extension_ui_response","value":"typed"})"},
      {false, std::nullopt, "", R"({"id":"q","type":"extension_ui_response","value":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const auto answer = UiAnswer::from_parts(c.cancelled, c.confirmed, c.value);
    EXPECT_EQ(pi::commands::extension_ui_response("q", answer).dump(), c.written);
  }
}

TEST(Commands, TheOtherCommandsAreTheirTypeAndArguments) {
  // The provider comes first and the model second; both are strings, so swapped arguments would
  // still compile.
  EXPECT_EQ(pi::commands::set_model("caddo", "pelorin-max").dump(),
            R"({"modelId":"pelorin-max","provider":"caddo","type":"set_model"})");
  EXPECT_EQ(pi::commands::set_thinking_level("high").dump(), R"({"level":"high","type":"set_thinking_level"})");
  EXPECT_EQ(pi::commands::abort().dump(), R"({"type":"abort"})");
  EXPECT_EQ(pi::commands::get_state().dump(), R"({"type":"get_state"})");
  EXPECT_EQ(pi::commands::get_available_thinking_levels().dump(), R"({"type":"get_available_thinking_levels"})");
}

TEST(SlashCommands, KeepValidEntriesInOrderWithTheirDescriptions) {
  const auto reply = json::parse(R"({"data":{"commands":[
    {"source":"skill","name":"Review","description":"  "},
    {"source":"Prompt","name":"x"},
    {"source":"prompt","name":"/x"},
    {"source":"prompt","name":"9x"},
    {"source":"prompt","name":")" + std::string(129, 'a') + R"("},
    {"source":"prompt","name":")" + std::string(128, 'a') + R"("},
    {"source":"extension","name":"deploy:prod","description":" Ship it \n"},
    {"source":"extension","name":"DEPLOY:prod","description":7},
    {"source":"skill"},
    "review",
    {"name":"orphan","description":"no source"}
  ]}})");
  const auto commands = pi::commands::slash_commands_from_rpc(reply);
  // Of eleven entries, four stay. "Prompt" fails on its case, "/x" and "9x" on their first
  // character, and 129 letters on length, where 128 pass. The others dropped lack a name or a
  // source, or are not objects.
  ASSERT_EQ(commands.size(), 4u);
  // The name is lowercased, and a description of blanks gives way to a default that names the
  // source.
  EXPECT_EQ(core::protocol::SlashCommand::serialize_list({commands[0]}).dump(),
            R"([{"acceptsArguments":true,"description":"Pi skill command","name":"review","source":"skill"}])");
  EXPECT_EQ(commands[1].name, std::string(128, 'a'));
  EXPECT_EQ(commands[1].description, "Pi prompt command");
  EXPECT_EQ(commands[2].name, "deploy:prod");
  EXPECT_EQ(commands[2].description, "Ship it");
  // Names that differ only in case are not merged.
  EXPECT_EQ(commands[3].name, "deploy:prod");
  // A description that is not text, here the number 7, is treated like a missing one and does not
  // cost the entry its place.
  EXPECT_EQ(commands[3].description, "Pi extension command");
  for (const auto& command : commands) {
    EXPECT_TRUE(command.accepts_arguments);
    EXPECT_TRUE(command.argument_hint.empty());
  }
}

TEST(SlashCommands, AReplyWithoutAListGivesNone) {
  // Each reply breaks the path to the list at a different level or with a different type. The
  // reader must return an empty list for them, since an exception would fail the test.
  for (const char* reply : {R"({})", R"({"data":null})", R"({"data":{}})", R"({"data":{"commands":{}}})",
                            R"({"data":[1]})", R"({"data":{"commands":"review"}})", R"([])", R"("x")"}) {
    SCOPED_TRACE(reply);
    EXPECT_TRUE(pi::commands::slash_commands_from_rpc(json::parse(reply)).empty());
  }
}

}  // namespace
