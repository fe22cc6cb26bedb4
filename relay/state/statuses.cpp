// The session-status table over the relay's own knowledge (the directory, the session manager, the
// working set, the process probe, previous-version agents), and its publication to clients. Each lock
// here is taken on its own; "process cache" stays held during a probe so concurrent computations
// share one probe instead of starting several.
#include <utility>

#include "core/delta.hpp"
#include "core/meta.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/members.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/status_table.hpp"

namespace relay::state {

using nlohmann::json;

json RelayState::session_statuses() {
  StatusInputs inputs;
  for (auto& id : rpc->managed()) inputs.managed.insert(std::move(id));
  {
    const auto cache = process_cache.lock();
    const auto now = wall_clock();
    // A clock that went back makes the snapshot stale as well.
    const bool fresh = cache->taken && now >= *cache->taken && now - *cache->taken < timings.process_reuse;
    if (!fresh) {
      cache->snapshot = probe->probe();
      cache->taken = wall_clock();
    }
    inputs.processes = cache->snapshot;
  }
  const auto held = directory_value();
  if (const auto* sessions = sessions_list(held)) inputs.sessions = *sessions;
  inputs.containers = [this] { return probe->containers(); };
  inputs.working = working_chats();
  inputs.now_unix_ms = core::meta::file::unix_millis(wall_clock());
  inputs.legacy_running = [this](const std::string& session_id) { return legacy->running(session_id); };
  return status_table(inputs);
}

void RelayState::publish_status_if_changed(json table) {
  {
    const auto last = last_statuses.lock();
    if (*last && core::delta::equal(**last, table)) return;
    *last = table;
  }
  hub->broadcast({std::nullopt, server_messages::session_status(table)});
}

json RelayState::cached_session_statuses() { return last_statuses.lock()->value_or(json::object()); }

void RelayState::broadcast_working_status(const std::string& session_id, bool is_working) {
  auto table = cached_session_statuses();
  auto& entry = table[session_id];
  if (!entry.is_object()) entry = {{"status", "idle"}, {"managed", true}};
  entry["status"] = is_working ? "running" : "idle";
  entry["working"] = is_working;
  *last_statuses.lock() = table;
  hub->broadcast({std::nullopt, server_messages::session_status(table)});
}

}  // namespace relay::state
