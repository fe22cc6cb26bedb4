#include "relay/state/statuses.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "core/delta.hpp"
#include "core/meta.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/hub/hub.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/members.hpp"
#include "relay/state/status_table.hpp"

namespace relay::state {

using nlohmann::json;

Statuses::Statuses(std::shared_ptr<Hub> hub, std::shared_ptr<pi::RpcManager> rpc, std::shared_ptr<Directory> directory,
                   std::shared_ptr<Chats> chats, std::shared_ptr<store::ProcessProbe> probe,
                   LegacyRunning legacy_running, WallClock wall_clock, std::chrono::milliseconds process_reuse)
    : probe(std::move(probe)),
      hub_(std::move(hub)),
      rpc_(std::move(rpc)),
      directory_(std::move(directory)),
      chats_(std::move(chats)),
      legacy_running_(std::move(legacy_running)),
      wall_clock_(std::move(wall_clock)),
      process_reuse_(process_reuse) {}

json Statuses::session_statuses() {
  StatusInputs inputs;
  for (auto& id : rpc_->managed()) inputs.managed.insert(std::move(id));
  {
    const auto cache = process_cache_.lock();
    const auto now = wall_clock_();
    // A clock that went back makes the snapshot stale as well.
    const bool fresh = cache->taken && now >= *cache->taken && now - *cache->taken < process_reuse_;
    if (!fresh) {
      cache->snapshot = probe->probe();
      cache->taken = wall_clock_();
    }
    inputs.processes = cache->snapshot;
  }
  const auto held = directory_->value();
  if (const auto* sessions = sessions_list(held)) inputs.sessions = *sessions;
  inputs.containers = [this] { return probe->containers(); };
  inputs.working = chats_->working_chats();
  inputs.now_unix_ms = core::meta::file::unix_millis(wall_clock_());
  inputs.legacy_running = legacy_running_;
  return status_table(inputs);
}

// Each table goes out with "last statuses" still held: tables made one after another, by the status
// probe and by the chats' events side by side, reach the clients in that order, so the last table a
// client has is the newest and no chat's status goes back to an older one.
void Statuses::publish_if_changed(json table) {
  const auto last = last_.lock();
  if (*last && core::delta::equal(**last, table)) return;
  *last = table;
  hub_->broadcast({std::nullopt, server_messages::session_status(table)});
}

json Statuses::cached() { return last_.lock()->value_or(json::object()); }

// The held table is changed where it is: it lists every chat and a turn changes it twice, so a copy
// to change and another to store would cost as much as there are chats, twice a turn. The message's
// copy is the one left.
void Statuses::broadcast_working(const std::string& session_id, bool is_working) {
  const auto last = last_.lock();
  if (!*last) *last = json::object();
  auto& entry = (**last)[session_id];
  if (!entry.is_object()) entry = {{"status", "idle"}, {"managed", true}};
  entry["status"] = is_working ? "running" : "idle";
  entry["working"] = is_working;
  hub_->broadcast({std::nullopt, server_messages::session_status(**last)});
}

boost::asio::awaitable<void> Statuses::probe_pass() {
  // Off the async threads: the process probe runs external commands. Forgetting the cached snapshot
  // makes every pass rest on processes probed in that pass.
  auto table = co_await base::async::run_blocking(base::async::blocking_pool(), [this] {
    forget_processes();
    return session_statuses();
  });
  if (!table) {
    base::log::get("pelorin_relay::state")->warn("status probe failed: {}", table.error().message);
    co_return;
  }
  publish_if_changed(std::move(*table));
}

void Statuses::forget_processes() { process_cache_.lock()->taken.reset(); }

}  // namespace relay::state
