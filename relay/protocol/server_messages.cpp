/*
 * Builds each message as a fresh JSON object whose "type" names it; arguments go in, the object
 * comes back by value, and nothing is kept between calls. An empty optional leaves its key out
 * instead of writing null. The braced lists become objects because nlohmann reads a list as an
 * object when each element is a pair starting with a string.
 */
#include "relay/protocol/server_messages.hpp"

#include <nlohmann/json.hpp>

#include "base/time/rfc3339.hpp"
#include "core/project.hpp"

namespace relay::server_messages {

nlohmann::json connected(const std::optional<std::string>& resume_id, std::chrono::system_clock::time_point now) {
  nlohmann::json message{{"type", "connected"}, {"serverTime", base::time::format_rfc3339_nanos(now)}};
  if (resume_id) message["resumeId"] = *resume_id;
  return message;
}

nlohmann::json sessions_snapshot(std::uint64_t seq, const nlohmann::json& directory,
                                 std::optional<std::uint64_t> stream_seq) {
  // The type is the one sessions_change uses too; "snapshot" in place of "ops" is what marks the
  // whole directory.
  nlohmann::json message{{"type", "sessions_delta"}, {"seq", seq}, {"snapshot", directory}};
  if (stream_seq) message["streamSeq"] = *stream_seq;
  return message;
}

nlohmann::json sessions_change(std::uint64_t seq, const nlohmann::json& ops) {
  return {{"type", "sessions_delta"}, {"seq", seq}, {"ops", ops}};
}

nlohmann::json session_status(const nlohmann::json& statuses) {
  return {{"type", "session_status"}, {"statuses", statuses}};
}

nlohmann::json sidebar_state(const core::project::SidebarState& state) {
  return {{"type", "sidebar_state"}, {"sidebarState", core::project::to_value(state)}};
}

nlohmann::json transcript_delta(const std::string& session_id, std::uint64_t seq,
                                const std::optional<nlohmann::json>& ops,
                                const std::optional<nlohmann::json>& snapshot) {
  nlohmann::json message{{"type", "transcript_delta"}, {"sessionId", session_id}, {"seq", seq}};
  // The two are tested separately, so the frame carries whichever the caller passes, and with
  // neither only the session and sequence number remain.
  if (ops) message["ops"] = *ops;
  if (snapshot) message["snapshot"] = *snapshot;
  return message;
}

nlohmann::json rpc_event(const std::string& session_id, const nlohmann::json& event) {
  return {{"type", "rpc_event"}, {"sessionId", session_id}, {"event", event}};
}

// The inner braces are needed: with a single pair of braces the two strings would become an array
// instead of an object with one member.
nlohmann::json settings_changed_event() { return {{"type", "settings_changed"}}; }

nlohmann::json browser_changed(const std::string& session_id, bool open, const BrowserPage& page,
                               const BrowserViewport& viewport) {
  return {{"type", "browser_changed"},
          {"sessionId", session_id},
          {"open", open},
          {"page", {{"loading", page.loading}, {"title", page.title}, {"url", page.url}}},
          {"viewport",
           {{"height", viewport.height}, {"preset", browser::preset_name(viewport.preset)}, {"width", viewport.width}}}};
}

nlohmann::json document_changed(const std::string& session_id, const std::string& path, bool open) {
  return {{"type", "document_changed"}, {"sessionId", session_id}, {"path", path}, {"open", open}};
}

nlohmann::json response_ok(const std::string& request_id, const std::optional<nlohmann::json>& data) {
  nlohmann::json message{{"type", "response"}, {"requestId", request_id}, {"ok", true}};
  // An optional that holds JSON null still writes "data": null; only an empty optional drops the
  // key.
  if (data) message["data"] = *data;
  return message;
}

nlohmann::json response_error(const std::string& request_id, const std::string& error) {
  return {{"type", "response"}, {"requestId", request_id}, {"ok", false}, {"error", error}};
}

}  // namespace relay::server_messages
