#pragma once
// Every wait and deadline of the daemon link, at its usual value; tests shorten them.
#include <chrono>

namespace pi::agentd {

struct Timings {
  std::chrono::milliseconds hello{15'000};            // for the daemon's hello
  std::chrono::milliseconds auth_answer{15'000};      // for the answer to the auth frame
  std::chrono::milliseconds ready{15'000};            // for a launched daemon to pass the handshake
  std::chrono::milliseconds ready_while_alive{40'000};  // the same while the owner is alive
  std::chrono::milliseconds retry_pause{50};          // between connection attempts
  std::chrono::milliseconds exit_probe{25};           // between probes of a process that should end
  std::chrono::milliseconds terminate_wait{2'000};    // after SIGTERM, and again after SIGKILL
  std::chrono::milliseconds resubscribe{15'000};      // for the subscribe that repairs a broken sequence
  std::chrono::milliseconds restart_when_idle{15'000};  // for asking a busy daemon of another build
  std::chrono::milliseconds replace_shutdown{15'000};   // for stopping an idle daemon of another build
  std::chrono::milliseconds node_version{10'000};     // for `node --version`
};

}  // namespace pi::agentd
