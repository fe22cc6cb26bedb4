#pragma once
// The nine messages that the relay sends to a /ws client, built as JSON values: every object, nested
// ones included, is written with its members in byte order of their keys (base::json::dump). The hub
// adds the per-client numbers ("seq", "streamSeq") when it hands a message to a resumable client;
// the builders below add only those the connection loop itself decides.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "relay/protocol/browser_preset.hpp"

namespace core::project {
struct SidebarState;
}

namespace relay::server_messages {

// `resume_id` only for a client that asked to be resumable.
nlohmann::json connected(const std::optional<std::string>& resume_id, std::chrono::system_clock::time_point now);

// The whole session directory with its publication number; `stream_seq` only for a resumable client
// (the lastSeq it resumed from, or 0).
nlohmann::json sessions_snapshot(std::uint64_t seq, const nlohmann::json& directory,
                                 std::optional<std::uint64_t> stream_seq);
// The delta operations from the previous publication to publication `seq`.
nlohmann::json sessions_change(std::uint64_t seq, const nlohmann::json& ops);

// `statuses`: session id to status object, an empty object when none is known.
nlohmann::json session_status(const nlohmann::json& statuses);

nlohmann::json sidebar_state(const core::project::SidebarState& state);

// One state frame of a chat's transcript topic, with the agent daemon's sequence number.
nlohmann::json transcript_delta(const std::string& session_id, std::uint64_t seq,
                                const std::optional<nlohmann::json>& ops,
                                const std::optional<nlohmann::json>& snapshot);

// `session_id` may be empty for an event without a chat.
nlohmann::json rpc_event(const std::string& session_id, const nlohmann::json& event);
// The event of an rpc_event when the chat's settings were changed by a command.
nlohmann::json settings_changed_event();

struct BrowserPage {
  bool loading = false;
  std::string title;
  std::string url;
};
struct BrowserViewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  browser::Preset preset = browser::Preset::desktop;
};
nlohmann::json browser_changed(const std::string& session_id, bool open, const BrowserPage& page,
                               const BrowserViewport& viewport);

// `open`: the change came from a create or open request that the document panel did not make itself.
nlohmann::json document_changed(const std::string& session_id, const std::string& path, bool open);

// The answer to one command: "data" only when the command produced a value.
nlohmann::json response_ok(const std::string& request_id, const std::optional<nlohmann::json>& data);
nlohmann::json response_error(const std::string& request_id, const std::string& error);

}  // namespace relay::server_messages
