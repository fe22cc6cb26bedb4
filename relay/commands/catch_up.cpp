#include "relay/commands/catch_up.hpp"

#include "relay/commands/subscriptions.hpp"
#include "relay/state/live_runs.hpp"

namespace relay::commands {

namespace {

// The content at `index` of the message so far: the block's text or thinking, or a placeholder tool
// call where the turn has no block.
void push_block(const live::Turn& turn, std::uint32_t index, nlohmann::json& content) {
  const auto found = turn.blocks.find(index);
  if (found == turn.blocks.end()) {
    content.push_back({{"type", "toolCall"}});
  } else if (found->second.kind == live::BlockKind::text) {
    content.push_back({{"type", "text"}, {"text", found->second.text}});
  } else {
    content.push_back({{"type", "thinking"}, {"thinking", found->second.text}});
  }
}

void send_turn(Hub& hub, const Connection& connection, const std::string& session_id, const live::Turn& turn) {
  send_rpc_event(hub, connection, session_id,
                 {{"type", "agent_start"}, {"startedAtMs", turn.started_at_ms}, {"catchUp", true}});
  if (!turn.blocks.empty()) {
    auto content = nlohmann::json::array();
    for (std::uint32_t index = 0; index <= turn.blocks.rbegin()->first; ++index) push_block(turn, index, content);
    send_rpc_event(hub, connection, session_id,
                   {{"type", "message_start"}, {"message", {{"role", "assistant"}, {"content", std::move(content)}}}});
  }
  for (const auto& [index, block] : turn.blocks) {
    if (!block.done) continue;
    const auto* type = block.kind == live::BlockKind::text ? "text_end" : "thinking_end";
    send_rpc_event(hub, connection, session_id,
                   {{"type", "message_update"},
                    {"assistantMessageEvent", {{"type", type}, {"contentIndex", index}, {"content", block.text}}}});
  }
  for (const auto& tool : turn.tools) {
    send_rpc_event(hub, connection, session_id,
                   {{"type", "tool_execution_start"},
                    {"toolCallId", tool.tool_call_id},
                    {"toolName", tool.tool_name},
                    {"args", tool.args}});
  }
}

}  // namespace

void send_catch_up(Hub& hub, state::LiveRuns& live, const Connection& connection, const std::string& session_id) {
  // "live turns" before "live questions", and held until the last message of the turn is queued, so
  // that the live-event task applies each event either before this catch-up or after it.
  const auto turns = live.turns.lock();
  {
    const auto questions = live.questions.lock();
    if (const auto open = questions->find(session_id); open != questions->end()) {
      for (const auto& question : open->second) send_rpc_event(hub, connection, session_id, question);
    }
  }
  if (const auto turn = turns->find(session_id); turn != turns->end()) {
    send_turn(hub, connection, session_id, turn->second);
  }
}

}  // namespace relay::commands
