#include "relay/legacy_hosts/registry.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/async/deadline.hpp"
#include "relay/legacy_hosts/pi_group.hpp"

namespace relay::legacy_hosts {

LegacyHosts::LegacyHosts(std::filesystem::path dir, pi::EventSink sink, Timings timings)
    : dir_(std::move(dir)), sink_(std::move(sink)), timings_(timings) {}

boost::asio::awaitable<std::shared_ptr<Agent>> LegacyHosts::agent_for(std::string session_id) {
  auto scanned = scanned_.subscribe();
  const auto deadline = std::chrono::steady_clock::now() + timings_.scan_wait;
  // At the limit the lookup runs anyway: the scanner registers hosts only once every probe has ended.
  co_await base::async::with_deadline(scanned.wait_for([](bool done) { return done; }), deadline);
  const auto agents = agents_.lock();
  const auto found = agents->find(session_id);
  co_return found == agents->end() ? nullptr : found->second.back();
}

bool LegacyHosts::running(const std::string& session_id) const {
  return agents_.lock()->contains(session_id);
}

bool LegacyHosts::forget(const std::shared_ptr<Agent>& agent) {
  // Going by the chat alone, the first of two hosts of one chat to hand back would take the other out
  // while its Pi still runs, and the chat would open in the agent daemon beside that Pi.
  const auto agents = agents_.lock();
  const auto found = agents->find(agent->session_id());
  if (found == agents->end()) return true;
  auto& hosts = found->second;
  std::erase(hosts, agent);
  if (!hosts.empty()) return false;
  agents->erase(found);
  return true;
}

void LegacyHosts::add(std::shared_ptr<Agent> agent) {
  (*agents_.lock())[agent->session_id()].push_back(std::move(agent));
}

void LegacyHosts::mark_scanned() { scanned_.set(true); }

boost::asio::awaitable<void> LegacyHosts::close() {
  std::vector<std::shared_ptr<Agent>> agents;
  {
    const auto held = agents_.lock();
    for (const auto& [session_id, hosts] : *held) agents.insert(agents.end(), hosts.begin(), hosts.end());
  }
  // The kill makes the host report its Pi's exit, upon which its watcher hands the chat back.
  for (const auto& agent : agents) kill_pi_group(*agent);
  // One deadline for all: the waits overlap as if they ran side by side.
  const auto deadline = std::chrono::steady_clock::now() + timings_.close_wait;
  for (const auto& agent : agents) {
    auto closed = agent->closed.subscribe();
    co_await base::async::with_deadline(closed.wait_for([](bool done) { return done; }), deadline);
  }
}

}  // namespace relay::legacy_hosts
