#pragma once
// The relay server's long-running tasks that keep the relay state in step with the agent daemon. Each
// runs as one task of its own; none is restarted when it ends.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "base/async/unbounded_channel.hpp"
#include "base/http/listener.hpp"
#include "base/http/router.hpp"
#include "base/http/server.hpp"
#include "pi/agentd/records.hpp"

#include "relay/state/sessions.hpp"

namespace relay {
class Hub;
}
namespace relay::state {
class Directory;
class Statuses;
class Topics;
}  // namespace relay::state

namespace relay::server {

// Serves until the stop trigger fires and the open connections have closed; its end is not reported.
boost::asio::awaitable<void> serve_listener(base::http::Listener listener, std::shared_ptr<const base::http::Router> table,
                                            base::http::StopReceiver stop, base::http::Timings timings,
                                            base::http::ConnectionLimits limits);

// Refreshes the daemon's "directory" subscription whenever no snapshot is held or it went stale.
boost::asio::awaitable<void> keep_directory(std::shared_ptr<state::Directory> directory,
                                            std::shared_ptr<state::Topics> topics, std::chrono::milliseconds pause);

// Applies the daemon's state frames in arrival order and asks again for a topic a frame left stale.
boost::asio::awaitable<void> forward_state_frames(state::Sessions sessions, std::shared_ptr<Hub> hub,
                                                  base::async::UnboundedReceiver<pi::agentd::StateFrame> frames);

// Gives the allocator's free pages back to the system once a burst is over. jemalloc returns them as
// later allocations tick it along, which an idle service hardly makes, so without this the RSS stays
// near its high-water mark. A pass that finds the bytes in use well below the most it saw since its
// last pass, or the arenas keeping several megabytes of freed pages, has every arena purged and the
// mapped pages the burst ran given back.
boost::asio::awaitable<void> return_free_memory(std::chrono::milliseconds period);

// One status pass per period, the first at once; a slow pass is followed by one pass, not a burst.
boost::asio::awaitable<void> probe_statuses(std::shared_ptr<state::Statuses> statuses,
                                            std::chrono::milliseconds period);

}  // namespace relay::server
