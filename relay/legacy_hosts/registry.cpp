#include "relay/legacy_hosts/registry.hpp"

#include <signal.h>

#include <utility>
#include <vector>

#include "base/async/deadline.hpp"
#include "base/sync/fatal_lock.hpp"

namespace relay::legacy_hosts {
namespace {

// Pids 0 and 1 would signal this process's group or every process: never a host's Pi.
constexpr std::int32_t kLowestGroup = 2;

}  // namespace

LegacyHosts::LegacyHosts(std::filesystem::path dir, pi::EventSink sink, Timings timings)
    : dir_(std::move(dir)), sink_(std::move(sink)), timings_(timings) {}

boost::asio::awaitable<std::shared_ptr<Agent>> LegacyHosts::agent_for(std::string session_id) {
  auto scanned = scanned_.subscribe();
  const auto deadline = std::chrono::steady_clock::now() + timings_.scan_wait;
  // At the limit the lookup runs anyway: the scanner registers hosts only once every probe has ended.
  co_await base::async::with_deadline(scanned.wait_for([](bool done) { return done; }), deadline);
  const auto held = base::sync::lock_or_abort(agents_lock_);
  const auto found = agents_.find(session_id);
  co_return found == agents_.end() ? nullptr : found->second;
}

bool LegacyHosts::running(const std::string& session_id) const {
  const auto held = base::sync::lock_or_abort(agents_lock_);
  return agents_.contains(session_id);
}

void LegacyHosts::forget(const std::string& session_id) {
  std::shared_ptr<Agent> dropped;  // let go of with the lock released
  const auto held = base::sync::lock_or_abort(agents_lock_);
  const auto found = agents_.find(session_id);
  if (found == agents_.end()) return;
  dropped = std::move(found->second);
  agents_.erase(found);
}

void LegacyHosts::add(std::shared_ptr<Agent> agent) {
  std::shared_ptr<Agent> replaced;
  const auto held = base::sync::lock_or_abort(agents_lock_);
  auto& slot = agents_[agent->session_id()];
  replaced = std::exchange(slot, std::move(agent));
}

void LegacyHosts::mark_scanned() { scanned_.set(true); }

boost::asio::awaitable<void> LegacyHosts::close() {
  std::vector<std::shared_ptr<Agent>> agents;
  {
    const auto held = base::sync::lock_or_abort(agents_lock_);
    for (const auto& [session_id, agent] : agents_) agents.push_back(agent);
  }
  for (const auto& agent : agents) {
    // The kill makes the host report its Pi's exit, upon which its watcher hands the chat back.
    if (agent->pid() >= kLowestGroup) ::kill(-agent->pid(), SIGKILL);
  }
  // One deadline for all: the waits overlap as if they ran side by side.
  const auto deadline = std::chrono::steady_clock::now() + timings_.close_wait;
  for (const auto& agent : agents) {
    auto closed = agent->closed.subscribe();
    co_await base::async::with_deadline(closed.wait_for([](bool done) { return done; }), deadline);
  }
}

}  // namespace relay::legacy_hosts
