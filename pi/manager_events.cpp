/*
 * Sorts the JSON events of a daemon session for the manager and builds a few events of its own.
 * filter_session_event tells whether an event ends the session and gives the form to pass on,
 * while classify_drain_event maps an event's type to the kind that draining cares about. Both
 * accept JSON of any shape: a value that is no object, or has no string type, counts as an
 * ordinary event. No state is kept between calls.
 */
#include "pi/manager_events.hpp"

namespace pi::manager {

namespace {

constexpr std::string_view kSessionClosedMessage = "agentd session closed";

// The result points into the object, so it is valid only while that object lives unchanged.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// A present error decides even when it is no string: {"error": null, "reason": "idle"} gives the
// fixed message, not "idle".
std::string closed_message(const nlohmann::json& event) {
  if (event.contains("error")) {
    const auto* error = text_member(event, "error");
    return error != nullptr ? *error : std::string(kSessionClosedMessage);
  }
  const auto* reason = text_member(event, "reason");
  return reason != nullptr ? *reason : std::string(kSessionClosedMessage);
}

nlohmann::json typed(std::string_view type) {
  return {{"type", type}};
}

}  // namespace

SessionEventOutcome filter_session_event(const nlohmann::json& event) {
  const auto* type = event.is_object() ? text_member(event, "type") : nullptr;
  if (type == nullptr) return {false, event};
  if (*type == "relay_process_exit") return {true, event};
  if (*type == "session_closed") {
    // A new event replaces the old one, so members other than the chosen message are dropped.
    return {true, {{"type", "relay_process_exit"}, {"message", closed_message(event)}}};
  }
  return {false, event};
}

DrainEventKind classify_drain_event(const std::optional<std::string>& session_id, const nlohmann::json& event) {
  if (!session_id || !event.is_object()) return DrainEventKind::other;
  const auto* type = text_member(event, "type");
  if (type == nullptr) return DrainEventKind::other;
  if (*type == "agent_end") return DrainEventKind::agent_end;
  if (*type == "agent_settled") return DrainEventKind::agent_settled;
  if (*type == "session_closed") return DrainEventKind::session_closed;
  // filter_session_event turns session_closed into relay_process_exit, so a close that was
  // filtered first lands here instead of in the case above.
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
  return {{"type", "relay_process_exit"}, {"message", "The previous version's agent ended."}};
}

}  // namespace pi::manager
