#pragma once
// Every wait of the session manager: its supervisor, its drains and its stop. Tests shorten them.
#include <array>
#include <chrono>

namespace pi::manager {

using std::chrono::milliseconds;

struct Timings {
  // The supervisor probes the current daemon with "agentd.info" after every pause.
  milliseconds probe_pause{1000};
  milliseconds probe_deadline{1000};
  // A daemon without a good answer for this long is closed and ended.
  milliseconds hung_after{10000};
  // Pauses between attempts to find a lost daemon again; the last one repeats.
  std::array<milliseconds, 4> restart_pauses{milliseconds{1000}, milliseconds{2000}, milliseconds{5000},
                                             milliseconds{30000}};
  // A drain is looked at this often, besides the passes its events start.
  milliseconds drain_period{30000};
  milliseconds drain_info_deadline{15000};
  milliseconds session_close_deadline{3000};
  // "agentd.shutdown" of a drained daemon, or of one whose start the stop overtook.
  milliseconds shutdown_grace{15000};
  // "session.open", "session.state" and the manager's other daemon-wide calls.
  milliseconds call_deadline{15000};
  // "models.catalog", and the model changes made when a chat is opened.
  milliseconds catalog_deadline{30000};
  // How long the service's stop waits for a start in progress.
  milliseconds start_lock_wait{3000};
};

}  // namespace pi::manager
