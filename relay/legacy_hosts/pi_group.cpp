#include "relay/legacy_hosts/pi_group.hpp"

#include <signal.h>

#include "base/process/alive.hpp"
#include "relay/legacy_hosts/log.hpp"

namespace relay::legacy_hosts {

bool started_by(pid_t pid, pid_t host) {
  if (pid < kLowestPi || host < kLowestPi) return false;
  // The tree may change while it is read, as pids are reused: the walk is bounded by the pids there are.
  constexpr int kMostPids = 1 << 22;
  pid_t current = pid;
  for (int steps = 0; steps < kMostPids; ++steps) {
    if (current == host) return true;
    const auto parent = base::process::parent_of(current);
    if (!parent || *parent < kLowestPi) return false;
    current = *parent;
  }
  return false;
}

void check_pi(Agent& agent) {
  if (agent.signal_refused.load() || started_by(agent.pid(), agent.host())) return;
  if (agent.signal_refused.exchange(true)) return;
  logger()->warn("the 0.7.x host for {} names pi {}, which it did not start: that group is never signalled",
                 agent.session_id(), agent.pid());
}

void kill_pi_group(Agent& agent) {
  check_pi(agent);
  if (agent.signal_refused.load()) return;
  ::kill(-agent.pid(), SIGKILL);
}

}  // namespace relay::legacy_hosts
