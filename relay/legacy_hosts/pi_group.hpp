#pragma once
// Killing a carried chat's Pi: SIGKILL to the process group its host named. The host is only a peer
// on a socket, so the group is signalled only when the named pid is the host itself or a process the
// host started (its line of parents on /proc reaches the host), checked again just before the kill.
#include <sys/types.h>

#include <cstdint>

#include "relay/legacy_hosts/agent.hpp"

namespace relay::legacy_hosts {

// Pids below 2 would signal this process's group or every process: never a host's Pi.
inline constexpr std::int32_t kLowestPi = 2;

// True when `pid` is `host` or one of its descendants.
bool started_by(pid_t pid, pid_t host);

// Checks the agent's Pi and refuses it for good, with one warning, when it fails the check.
void check_pi(Agent& agent);

// SIGKILL to the Pi's group when it passes the check; a failure of the kill itself is ignored.
void kill_pi_group(Agent& agent);

}  // namespace relay::legacy_hosts
