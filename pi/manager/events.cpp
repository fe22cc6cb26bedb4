/*
 * Decides by an event's type what the manager should do with it, and builds the events the manager
 * sends itself. Nothing here keeps state or acts: the callers do the forgetting, sending and
 * passing on. Events without a readable type fall through unchanged.
 */
#include "pi/manager/events.hpp"

#include "pi/agentd/records.hpp"

namespace pi::manager {

namespace {

constexpr std::string_view kSessionClosedMessage = "agentd session closed";

std::string closed_message(const agentd::AgentdEvent& event) {
  // An error that is present but not text still hides the reason: error 5 with reason "idle" gives
  // the fixed message.
  if (event.error) return event.error->is_string() ? event.error->get<std::string>() : std::string(kSessionClosedMessage);
  return event.reason.value_or(std::string(kSessionClosedMessage));
}

nlohmann::json typed(std::string_view type) {
  return {{"type", type}};
}

}  // namespace

SessionEventOutcome filter_session_event(const nlohmann::json& event) {
  const auto read = agentd::read_event(event);
  // Without a type the event goes on as it came and the cached session stays.
  if (!read.type) return {false, event};
  if (*read.type == "relay_process_exit") return {true, event};
  if (*read.type == "session_closed") {
    return {true, {{"type", "relay_process_exit"}, {"message", closed_message(read)}}};
  }
  return {false, event};
}

DrainEventKind classify_drain_event(const std::optional<std::string>& session_id, const nlohmann::json& event) {
  // This check lets the caller rely on a session id for every kind except other.
  if (!session_id) return DrainEventKind::other;
  const auto type = agentd::read_event(event).type;
  if (!type) return DrainEventKind::other;
  if (*type == "agent_end") return DrainEventKind::agent_end;
  if (*type == "agent_settled") return DrainEventKind::agent_settled;
  if (*type == "session_closed") return DrainEventKind::session_closed;
  if (*type == "agentd_down" || *type == "relay_process_exit") return DrainEventKind::daemon_lost_session;
  return DrainEventKind::other;
}

nlohmann::json agentd_up_event() {
  return typed("agentd_up");
}

nlohmann::json agentd_handoff_event() {
  return typed("agentd_handoff");
}

nlohmann::json transcript_refresh_event() {
  return typed("transcript_refresh");
}

nlohmann::json previous_agent_ended_event() {
  // Uses the same type as a translated "session_closed", so the relay sees one kind of ending
  // either way.
  return {{"type", "relay_process_exit"}, {"message", "The previous version's agent ended."}};
}

}  // namespace pi::manager
