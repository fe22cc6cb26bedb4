// Folding agent events into a chat's live turn, and the id rules of its open questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/live/questions.hpp"
#include "relay/live/turn.hpp"

namespace {

using nlohmann::json;
using relay::live::Block;
using relay::live::BlockKind;
using relay::live::Tool;
using relay::live::Turn;
using relay::live::Turns;

constexpr std::uint64_t kStart = 1'767'225'600'000;
// Five seconds after kStart, so a turn's start time tells which of two events it came from.
constexpr std::uint64_t kLater = kStart + 5'000;

// Folds one event into chat "C". The fold may write to the event, so this works on its own copy
// and returns it for tests that check what was added.
json apply(Turns& turns, json event, std::uint64_t now = kLater) {
  relay::live::apply(turns, "C", event, now);
  return event;
}

// Wraps the members in the envelope of a message update: update("text_delta", {{"delta", "x"}})
// gives an assistantMessageEvent with the delta "x" and the type "text_delta".
json update(const std::string& type, json members) {
  members["type"] = type;
  return {{"type", "message_update"}, {"assistantMessageEvent", std::move(members)}};
}

TEST(LiveTurn, AgentStartStampsTheEventAndStartsAnEmptyTurnReplacingTheLastOne) {
  Turns turns;
  const auto first = apply(turns, {{"type", "agent_start"}}, kStart);
  // The fold writes the start time into the event itself, so whoever receives the event next sees
  // the same time as the turn holds.
  EXPECT_EQ(first.at("startedAtMs"), kStart);
  EXPECT_EQ(turns.at("C"), (Turn{.tools = {}, .started_at_ms = kStart, .blocks = {}}));

  // Gives the turn a tool and a block first, so the second start has something to clear.
  apply(turns, {{"type", "tool_execution_start"}, {"toolCallId", "t1"}});
  apply(turns, update("text_delta", {{"delta", "x"}}));
  apply(turns, {{"type", "agent_start"}}, kLater);
  EXPECT_EQ(turns.at("C"), (Turn{.tools = {}, .started_at_ms = kLater, .blocks = {}}));
}

TEST(LiveTurn, AnAssistantMessageStartSeedsTextAndThinkingBlocksAtTheirPositions) {
  Turns turns;
  // Leaves a block at position 7 that the new message does not have; it must be gone afterwards.
  apply(turns, update("text_delta", {{"contentIndex", 7}, {"delta", "old"}}), kStart);
  apply(turns, {{"type", "message_start"},
                {"message",
                 {{"role", "assistant"},
                  {"content", json::array({{{"type", "text"}, {"text", "Hi"}},
                                           {{"type", "toolCall"}, {"id", "x"}},
                                           {{"type", "thinking"}, {"thinking", "hm"}, {"text", "not this"}},
                                           {{"type", "thinking"}, {"text", "from text"}},
                                           {{"type", "text"}, {"text", 5}}})}}}});
  const auto& turn = turns.at("C");
  EXPECT_EQ(turn.started_at_ms, kStart);  // the turn already there is kept, its blocks replaced
  // The keys are positions in the content array, so the tool call at 1 leaves a gap and does not
  // shift the rest. A thinking item prefers its own member and falls back to "text" when it is
  // absent. Text that is not a string, such as the 5 at position 4, gives an empty block.
  EXPECT_EQ(turn.blocks, (std::map<std::uint32_t, Block>{{0, {"Hi", BlockKind::text, false}},
                                                         {2, {"hm", BlockKind::thinking, false}},
                                                         {3, {"from text", BlockKind::thinking, false}},
                                                         {4, {"", BlockKind::text, false}}}));
}

TEST(LiveTurn, MessagesOfOtherRolesLeaveTheTurnAlone) {
  Turns turns;
  apply(turns, {{"type", "message_start"}, {"message", {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "q"}}})}}}});
  apply(turns, {{"type", "message_end"}, {"message", {{"role", "assistant"}}}});
  // Neither a user's message nor the end of an assistant's message creates a turn where there was
  // none.
  EXPECT_TRUE(turns.empty());

  apply(turns, update("text_delta", {{"delta", "a"}}));
  apply(turns, {{"type", "message_end"}, {"message", {{"role", "user"}}}});
  EXPECT_EQ(turns.at("C").blocks.size(), 1u);
  apply(turns, {{"type", "message_end"}, {"message", {{"role", "assistant"}}}});
  // The end of the assistant's message clears the blocks but keeps the turn: at() would throw if
  // the entry had gone.
  EXPECT_TRUE(turns.at("C").blocks.empty());
}

TEST(LiveTurn, ThinkingDeltasAndEndsBuildABlock) {
  Turns turns;
  apply(turns, update("thinking_delta", {{"contentIndex", 3}, {"delta", "ab"}}));
  // A delta needs no start before it: it creates both the turn and the block.
  EXPECT_EQ(turns.at("C").blocks.at(3), (Block{"ab", BlockKind::thinking, false}));
  // The content of an end event replaces what the deltas had built, here "ab" by "abc", and marks
  // the block as done.
  apply(turns, update("thinking_end", {{"contentIndex", 3}, {"content", "abc"}}));
  EXPECT_EQ(turns.at("C").blocks.at(3), (Block{"abc", BlockKind::thinking, true}));

  apply(turns, update("text_start", {{"contentIndex", 1}}));
  apply(turns, update("text_delta", {{"contentIndex", 1}, {"delta", "so far"}}));
  apply(turns, update("text_end", {{"contentIndex", 1}, {"content", ""}}));
  // An empty content in the end event does not wipe the text gathered so far; the block is only
  // marked as done.
  EXPECT_EQ(turns.at("C").blocks.at(1), (Block{"so far", BlockKind::text, true}));
  // A new start at a position already in use empties the block and opens it again.
  apply(turns, update("text_start", {{"contentIndex", 1}}));
  EXPECT_EQ(turns.at("C").blocks.at(1), (Block{"", BlockKind::text, false}));
  // An existing block keeps the kind it was made with.
  apply(turns, update("thinking_delta", {{"contentIndex", 1}, {"delta", "x"}}));
  EXPECT_EQ(turns.at("C").blocks.at(1).kind, BlockKind::text);
}

TEST(LiveTurn, UpdatesTheFoldCannotReadChangeNothingNotEvenTheTurn) {
  // Covers unknown update types, a missing or non-object update, tool starts without a usable id,
  // an empty type, and an event that is an array and has no members to look up.
  for (const auto& event : std::vector<json>{
           update("toolcall_delta", {{"delta", "{}"}}),
           update("textdelta", {{"delta", "a"}}),
           {{"type", "message_update"}},
           {{"type", "message_update"}, {"assistantMessageEvent", "text_delta"}},
           {{"type", "tool_execution_start"}},
           {{"type", "tool_execution_start"}, {"toolCallId", ""}},
           {{"type", ""}, {"toolCallId", "t"}},
           json::array({"agent_start"}),
       }) {
    // A new map for each case, so that being empty shows this event did not even create an entry.
    Turns turns;
    apply(turns, event);
    EXPECT_TRUE(turns.empty()) << event.dump();
  }
}

TEST(LiveTurn, AContentIndexOutsideTheRangeOrOfAnotherTypeMeansBlockZero) {
  struct Case {
    json members;
    std::uint32_t block;
  };
  // The largest index accepted is 4294967295, the top of 32 bits; one more gives block 0, as does
  // a negative number. A float is refused even when whole. "index" counts only when "contentIndex"
  // is absent: with "2" and 5 together the result is 0, not 5.
  for (const auto& [members, block] : std::vector<Case>{
           {{{"contentIndex", -1}}, 0},
           {{{"contentIndex", 4'294'967'296ULL}}, 0},
           {{{"contentIndex", 4'294'967'295ULL}}, 4'294'967'295U},
           {{{"contentIndex", "2"}, {"index", 5}}, 0},
           {{{"contentIndex", 2.0}}, 0},
           {{{"index", 5}}, 5},
           {json::object(), 0},
       }) {
    Turns turns;
    auto given = members;
    given["delta"] = "d";
    apply(turns, update("text_delta", given));
    EXPECT_EQ(turns.at("C").blocks, (std::map<std::uint32_t, Block>{{block, {"d", BlockKind::text, false}}}))
        << members.dump();
  }
}

TEST(LiveTurn, ToolExecutionsAreKeptByIdInStartOrderUntilTheyEnd) {
  Turns turns;
  apply(turns, {{"type", "tool_execution_start"}, {"toolCallId", "a"}, {"toolName", "read"}, {"args", {{"path", "x"}}}});
  apply(turns, {{"type", "tool_execution_start"}, {"toolCallId", "b"}, {"toolName", 3}});
  apply(turns, {{"type", "tool_execution_start"}, {"toolCallId", "a"}, {"toolName", "write"}});
  // The repeated start of "a" overwrites it in place: it stays ahead of "b", takes the new name
  // and loses its arguments, as the second event has none. A name that is not a string becomes
  // empty.
  EXPECT_EQ(turns.at("C").tools, (std::vector<Tool>{{"a", "write", nullptr}, {"b", "", nullptr}}));

  apply(turns, {{"type", "tool_execution_end"}, {"toolCallId", "a"}});
  // An id that is not a string matches no tool, so "b" stays.
  apply(turns, {{"type", "tool_execution_end"}, {"toolCallId", 7}});
  EXPECT_EQ(turns.at("C").tools, (std::vector<Tool>{{"b", "", nullptr}}));
}

TEST(LiveTurn, TheTurnEndsWithTheAgentTheChatOrItsProcess) {
  for (const auto* type : {"agent_end", "session_closed", "relay_process_exit"}) {
    Turns turns;
    apply(turns, {{"type", "agent_start"}});
    // A second chat shows that only the chat named in the call loses its turn. It needs a variable
    // of its own because the fold takes the event by a reference it can write to.
    json other = {{"type", "agent_start"}};
    relay::live::apply(turns, "other", other, kStart);
    apply(turns, {{"type", type}});
    EXPECT_FALSE(turns.contains("C")) << type;
    EXPECT_TRUE(turns.contains("other")) << type;
  }
}

TEST(LiveQuestions, AnswerableRequestsAreKeptOncePerIdAndGoWhenResolved) {
  relay::live::Questions questions;
  const json select = {{"type", "extension_ui_request"}, {"method", "select"}, {"id", "q1"}};
  relay::live::keep_questions(questions, "C", select);
  relay::live::keep_questions(questions, "C", select);
  // A notification asks for no answer, so it is not kept as an open question.
  relay::live::keep_questions(questions, "C", {{"type", "extension_ui_request"}, {"method", "notify"}, {"id", "q2"}});
  EXPECT_EQ(questions.at("C"), std::vector<json>{select});

  relay::live::keep_questions(questions, "C", {{"type", "extension_ui_resolved"}, {"id", "q1"}});
  // With its last question gone the chat's entry is removed too, not left behind as an empty list.
  EXPECT_FALSE(questions.contains("C"));

  // Without ids both count as null, so the second is the same question.
  const json first = {{"type", "extension_ui_request"}, {"method", "input"}};
  relay::live::keep_questions(questions, "C", first);
  relay::live::keep_questions(questions, "C", {{"type", "extension_ui_request"}, {"method", "confirm"}});
  // The question that came first is kept, and the later one does not replace it.
  EXPECT_EQ(questions.at("C"), std::vector<json>{first});
  // The end of the process drops whatever is still open, with no need to match an id.
  relay::live::keep_questions(questions, "C", {{"type", "relay_process_exit"}});
  EXPECT_FALSE(questions.contains("C"));
}

TEST(LiveQuestions, IdsCompareAsJsonValues) {
  std::vector<json> list = {{{"id", 1}}, {{"id", "1"}}, {{"other", true}}, json("not an object"), {{"id", 1}}};
  // JSON numbers compare by value, so 1.0 finds 1, while the string "1" is a different id.
  EXPECT_TRUE(relay::live::has_same_id(list, {{"id", 1.0}}));
  EXPECT_FALSE(relay::live::has_same_id(list, {{"id", "2"}}));
  // Removes both entries with the id 1, first and last in the list, and keeps the others in their
  // order.
  relay::live::remove_same_id(list, {{"id", 1}});
  EXPECT_EQ(list, (std::vector<json>{{{"id", "1"}}, {{"other", true}}, json("not an object")}));
  relay::live::remove_same_id(list, json(5));  // null: the two without an id go
  EXPECT_EQ(list, (std::vector<json>{{{"id", "1"}}}));
}

}  // namespace
