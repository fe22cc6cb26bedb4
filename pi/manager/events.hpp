#pragma once
// What the session manager makes of the events its daemons send, before the relay sees them. Two
// filters sit on a connection's event callback: every connection has the session filter, which keeps
// the manager's session cache in step with sessions that end; connections to drained daemons have the
// drain filter in front of it, which hides hand-overs and starts hand-over passes.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pi::manager {

// The session filter's decision for one event of a session.
struct SessionEventOutcome {
  bool forget_session = false;  // drop the manager's cached session of this id
  nlohmann::json event;         // what the relay gets in place of the event
};

// "relay_process_exit" is passed on and forgets the session; "session_closed" forgets it too and
// reaches the relay as "relay_process_exit" with the message of its "error" (when present and text),
// else its "reason" (when "error" is absent and "reason" is text), else "agentd session closed".
// Everything else passes unchanged.
SessionEventOutcome filter_session_event(const nlohmann::json& event);

// The drain filter's reading of one event.
enum class DrainEventKind {
  other,               // handed on unchanged
  agent_end,           // a held session's transcript is refreshed first, then the event handed on
  agent_settled,       // a held session starts a hand-over pass; handed on
  session_closed,      // swallowed when the manager closed the session for a hand-over
  daemon_lost_session, // "agentd_down" or "relay_process_exit": a held session starts a pass; never handed on
};

// Events without a session, or that are not objects with a text "type", count as other.
DrainEventKind classify_drain_event(const std::optional<std::string>& session_id, const nlohmann::json& event);

// The events the manager makes itself.
nlohmann::json agentd_up_event();
nlohmann::json agentd_handoff_event();
nlohmann::json transcript_refresh_event();
nlohmann::json previous_agent_ended_event();

}  // namespace pi::manager
