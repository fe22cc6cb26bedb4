/*
 * Folds a chat's events into its turn by their type: agent_start begins one afresh, message events
 * fill and clear the blocks, tool events add and remove tools, and the end of the agent, session
 * or process erases it. Events that add something go through turn_entry, so a turn seen only from
 * its middle still gets an entry; those that take away use a plain lookup and create none.
 */
#include "relay/live/turn.hpp"

#include <algorithm>
#include <limits>

#include "base/json/members.hpp"

namespace relay::live {

using base::json::member_or_null;
using base::json::text_or_empty;
using nlohmann::json;

namespace {

constexpr std::uint64_t kLastIndex = std::numeric_limits<std::uint32_t>::max();

bool from_assistant(const json& event) {
  const auto role = event.value(json::json_pointer("/message/role"), json());
  return role.is_string() && role.get_ref<const std::string&>() == "assistant";
}

// A non-negative integer that fits a content index; anything else reads as block 0.
std::uint32_t content_index(const json& update) {
  // contentIndex wins whenever it is present, even unusable: "x" there beside an index of 2 gives
  // 0.
  const auto* given = update.contains("contentIndex") ? &update.at("contentIndex")
                      : update.contains("index")      ? &update.at("index")
                                                      : nullptr;
  if (given == nullptr) return 0;
  if (given->is_number_unsigned()) {
    const auto index = given->get<std::uint64_t>();
    return index <= kLastIndex ? static_cast<std::uint32_t>(index) : 0;
  }
  // The JSON parser stores non-negative numbers as unsigned; signed ones come here, and -1 gives
  // 0.
  if (given->is_number_integer()) {
    const auto index = given->get<std::int64_t>();
    return index >= 0 && static_cast<std::uint64_t>(index) <= kLastIndex ? static_cast<std::uint32_t>(index) : 0;
  }
  return 0;
}

void seed_blocks(Turn& turn, const json& event) {
  turn.blocks.clear();
  const auto content = event.value(json::json_pointer("/message/content"), json());
  if (!content.is_array()) return;
  // Elements of other types are passed over but still counted, so text, a tool call and thinking
  // give blocks 0 and 2, in step with the content index of later updates.
  for (std::uint64_t k = 0; k < content.size() && k <= kLastIndex; ++k) {
    const auto& element = content[k];
    const auto type = text_or_empty(element, "type");
    if (type == "text") {
      turn.blocks[static_cast<std::uint32_t>(k)] = {text_or_empty(element, "text"), BlockKind::text, false};
    } else if (type == "thinking") {
      const auto* member = element.contains("thinking") ? "thinking" : "text";
      turn.blocks[static_cast<std::uint32_t>(k)] = {text_or_empty(element, member), BlockKind::thinking, false};
    }
  }
}

void start_tool(Turns& turns, const std::string& chat, const json& event, std::uint64_t now) {
  auto id = text_or_empty(event, "toolCallId");
  // Without an id the end event could not be matched to this tool, so nothing is kept.
  if (id.empty()) return;
  Tool tool{std::move(id), text_or_empty(event, "toolName"), event.value("args", json())};
  auto& tools = turn_entry(turns, chat, now).tools;
  // A second start with the same id replaces the tool in place, so ids stay unique and the order
  // holds.
  const auto same = std::ranges::find(tools, tool.tool_call_id, &Tool::tool_call_id);
  if (same != tools.end()) {
    *same = std::move(tool);
  } else {
    tools.push_back(std::move(tool));
  }
}

void update_block(Turns& turns, const std::string& chat, const json& event, std::uint64_t now) {
  if (!event.contains("assistantMessageEvent")) return;
  const auto& update = event.at("assistantMessageEvent");
  const auto type = text_or_empty(update, "type");
  const auto split = type.find('_');
  if (split == std::string::npos) return;
  // "text_delta" gives the text kind and "delta", a view into `type`, which must outlive `kind`.
  const auto kind = block_kind(std::string_view(type).substr(0, split), std::string_view(type).substr(split + 1));
  if (!kind) return;
  const auto content = text_or_empty(update, "content");
  // An existing block is kept, so deltas add up; a delta whose start was missed opens the block
  // itself.
  auto& block = turn_entry(turns, chat, now).blocks.try_emplace(content_index(update), Block{"", kind->first, false})
                    .first->second;
  if (kind->second == "start") {
    block.text.clear();
    block.done = false;
  } else if (kind->second == "delta") {
    block.text += text_or_empty(update, "delta");
  } else if (kind->second == "end") {
    // The full text, when given, overrules the deltas; without it "Hel" and "lo" stay "Hello".
    if (!content.empty()) block.text = content;
    block.done = true;
  }
}

}  // namespace

// An existing turn keeps its start: made at 1000 and asked for at 1500, it still says 1000. The
// reference holds until the chat's entry is erased.
Turn& turn_entry(Turns& turns, const std::string& chat, std::uint64_t now) {
  return turns.try_emplace(chat, Turn{.tools = {}, .started_at_ms = now, .blocks = {}}).first->second;
}

void apply(Turns& turns, const std::string& chat, json& event, std::uint64_t now) {
  const auto type = text_or_empty(event, "type");
  if (type.empty()) return;
  if (type == "agent_start") {
    // Replaces a turn whose end never arrived; turn_entry would keep its old blocks and start
    // time.
    turns.insert_or_assign(chat, Turn{.tools = {}, .started_at_ms = now, .blocks = {}});
    event["startedAtMs"] = now;
  } else if (type == "message_start") {
    if (from_assistant(event)) seed_blocks(turn_entry(turns, chat, now), event);
  } else if (type == "message_update") {
    update_block(turns, chat, event, now);
  } else if (type == "message_end") {
    const auto turn = turns.find(chat);
    if (turn != turns.end() && from_assistant(event)) turn->second.blocks.clear();
  } else if (type == "tool_execution_start") {
    start_tool(turns, chat, event, now);
  } else if (type == "tool_execution_end") {
    const auto turn = turns.find(chat);
    if (turn != turns.end())
      std::erase_if(turn->second.tools, [id = text_or_empty(event, "toolCallId")](const Tool& tool) {
        return tool.tool_call_id == id;
      });
  } else if (type == "agent_end" || type == "session_closed" || type == "relay_process_exit") {
    turns.erase(chat);
  }
}

std::optional<std::pair<BlockKind, std::string_view>> block_kind(std::string_view first, std::string_view second) {
  if (first == "text") return std::pair{BlockKind::text, second};
  if (first == "thinking") return std::pair{BlockKind::thinking, second};
  return std::nullopt;
}

bool has_same_id(const std::vector<json>& list, const json& value) {
  // An id of 1 and an id of "1" differ, while two values without one match as null.
  const auto id = member_or_null(value, "id");
  return std::ranges::any_of(list, [&](const json& element) { return member_or_null(element, "id") == id; });
}

void remove_same_id(std::vector<json>& list, const json& value) {
  const auto id = member_or_null(value, "id");
  std::erase_if(list, [&](const json& element) { return member_or_null(element, "id") == id; });
}

}  // namespace relay::live
