#pragma once
// The calls of one connection that wait for their answers, and the one wait that fails those whose
// deadline passes. Whoever takes a call out first decides how it ends: the reader with its answer,
// the deadline wait, or the end of the connection.
//
// A timer armed and cancelled for every call would cost a wake of another runtime thread per call (the
// cancel posts the timer's aborted completion); the one wait sleeps until the earliest deadline and is
// woken only for a call due before that. It holds this table, never the client: the client's end (a
// close, a lost connection, or the client's destructor, as when its runtime is torn down with it still
// open) ends the wait, so nothing keeps a forgotten client alive.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/async/notify.hpp"
#include "pi/agentd/client.hpp"

namespace pi::agentd::detail {

class PendingCalls {
 public:
  using Clock = std::chrono::steady_clock;

  // False, and the call dropped, once the table has ended: the caller is told the connection closed.
  bool add(std::uint64_t id, PendingCall call);
  std::optional<PendingCall> take(std::uint64_t id);
  // The subscribe of `topic` that has waited longest, for a snapshot that answers it.
  std::optional<PendingCall> take_oldest_subscribe(const std::string& topic);
  // Drops every call, which its caller reads as the connection's end, refuses new ones and ends the
  // deadline wait.
  void end();

  // Fails each call whose deadline passed, until the table ends.
  static boost::asio::awaitable<void> expire(std::shared_ptr<PendingCalls> table);

 private:
  using Calls = std::unordered_map<std::uint64_t, PendingCall>;
  // Moves the call out of the table; under lock_.
  PendingCall take_at(Calls::iterator entry);

  mutable std::mutex lock_;
  Calls calls_;                                            // under lock_
  bool ended_ = false;                                     // under lock_
  // When the deadline wait ends next, under lock_; a call due before that wakes it.
  Clock::time_point next_deadline_ = Clock::time_point::max();
  base::async::Notify deadline_moved_;
};

}  // namespace pi::agentd::detail
