#pragma once
// The session-status table over the relay's own knowledge (the directory, the session manager, the
// working set, the process probe, previous-version agents), and its publication to clients. Each lock
// here is taken on its own; "process cache" stays held during a probe so concurrent computations share
// one probe instead of starting several.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/sync/locked.hpp"
#include "relay/state/timings.hpp"
#include "store/processes.hpp"

namespace pi {
class RpcManager;
}
namespace relay {
class Hub;
}

namespace relay::state {

class Chats;
class Directory;

class Statuses {
 public:
  // Whether a previous-version agent runs the chat.
  using LegacyRunning = std::function<bool(const std::string& session_id)>;

  Statuses(std::shared_ptr<Hub> hub, std::shared_ptr<pi::RpcManager> rpc, std::shared_ptr<Directory> directory,
           std::shared_ptr<Chats> chats, std::shared_ptr<store::ProcessProbe> probe, LegacyRunning legacy_running,
           WallClock wall_clock, std::chrono::milliseconds process_reuse);
  Statuses(const Statuses&) = delete;
  Statuses& operator=(const Statuses&) = delete;

  // Blocks: it may run the process probe.
  nlohmann::json session_statuses();
  void publish_if_changed(nlohmann::json table);
  // The last table published; an empty object before the first.
  nlohmann::json cached();
  void broadcast_working(const std::string& session_id, bool is_working);
  // One pass of the status probe, on freshly probed processes, off the async threads.
  boost::asio::awaitable<void> probe_pass();
  // The next computation probes anew.
  void forget_processes();

  const std::shared_ptr<store::ProcessProbe> probe;

 private:
  struct ProcessCache {
    store::ProcessSnapshot snapshot;
    std::optional<std::chrono::system_clock::time_point> taken;  // none: probe on the next computation
  };

  const std::shared_ptr<Hub> hub_;
  const std::shared_ptr<pi::RpcManager> rpc_;
  const std::shared_ptr<Directory> directory_;
  const std::shared_ptr<Chats> chats_;
  const LegacyRunning legacy_running_;
  const WallClock wall_clock_;
  const std::chrono::milliseconds process_reuse_;
  base::sync::Locked<ProcessCache> process_cache_{"process cache"};
  base::sync::Locked<std::optional<nlohmann::json>> last_{"last statuses"};
};

}  // namespace relay::state
