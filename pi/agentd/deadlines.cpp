#include <vector>

#include "pi/agentd/detail/internals.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

using Clock = std::chrono::steady_clock;

// A timer armed and cancelled for every call costs a wake of another runtime thread per call; this
// one wait sleeps until the earliest deadline and is woken only for a call due before that.
asio::awaitable<void> detail::ClientInternals::deadline_task(SharedClient client) {
  AgentdClient& c = *client;
  while (!c.closed()) {
    std::vector<PendingCall> overdue;
    Clock::time_point next;
    {
      auto guard = co_await c.pending_lock_.lock();
      const auto now = Clock::now();
      c.next_deadline_ = Clock::time_point::max();
      for (auto it = c.pending_.begin(); it != c.pending_.end();) {
        if (it->second.deadline <= now) {
          overdue.push_back(std::move(it->second));
          it = c.pending_.erase(it);
        } else {
          c.next_deadline_ = std::min(c.next_deadline_, it->second.deadline);
          ++it;
        }
      }
      next = c.next_deadline_;
    }
    overdue.clear();  // their callers find the reply dropped unsent while the link is open
    if (next == Clock::time_point::max()) {
      co_await c.deadline_moved_.notified();
    } else {
      (void)co_await c.deadline_moved_.notified_until(next);
    }
  }
}

}  // namespace pi::agentd
