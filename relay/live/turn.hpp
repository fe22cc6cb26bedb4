#pragma once
// The relay's picture of the agent turn running in each chat: the assistant message being streamed, as
// content blocks, and the tool executions in progress. A client that subscribes to a chat in mid-turn
// is brought up to date from it. Folding reads what it can of each event and ignores the rest.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace relay::live {

struct Tool {
  std::string tool_call_id;  // never empty
  std::string tool_name;     // empty when the event had none
  nlohmann::json args;       // null when the event had none
  bool operator==(const Tool&) const = default;
};

enum class BlockKind : std::uint8_t { text, thinking };

struct Block {
  std::string text;
  BlockKind kind = BlockKind::text;
  bool done = false;
  bool operator==(const Block&) const = default;
};

struct Turn {
  std::vector<Tool> tools;      // in the order the executions started
  std::uint64_t started_at_ms = 0;
  std::map<std::uint32_t, Block> blocks;  // by content index
  bool operator==(const Turn&) const = default;
};

using Turns = std::unordered_map<std::string, Turn>;

// Folds one event of `chat` into the turns. "agent_start" also sets "startedAtMs" on the event itself,
// so clients see the start time the relay keeps.
void apply(Turns& turns, const std::string& chat, nlohmann::json& event, std::uint64_t now);

// The chat's turn, made empty and started at `now` when it has none.
Turn& turn_entry(Turns& turns, const std::string& chat, std::uint64_t now);

// The kind named by the first half of an assistant-message event type ("text", "thinking"), with the
// second half passed through; nothing for any other first half.
std::optional<std::pair<BlockKind, std::string_view>> block_kind(std::string_view first, std::string_view second);

// Ids compare as JSON values; a missing "id", or a value that is no object, counts as null.
bool has_same_id(const std::vector<nlohmann::json>& list, const nlohmann::json& value);
void remove_same_id(std::vector<nlohmann::json>& list, const nlohmann::json& value);

}  // namespace relay::live
