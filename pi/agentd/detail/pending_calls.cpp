/*
 * Holds the waiting calls by id, with the table's state changed under lock_ and callers woken
 * outside it. add and expire meet in next_deadline_: expire stores the time it will sleep until,
 * and add lowers it and wakes the wait for a call due sooner. Once end sets ended_, add refuses
 * calls and expire returns.
 */
#include "pi/agentd/detail/pending_calls.hpp"

#include <algorithm>
#include <vector>

namespace asio = boost::asio;

namespace pi::agentd::detail {

PendingCall PendingCalls::take_at(Calls::iterator entry) {
  PendingCall call = std::move(entry->second);
  calls_.erase(entry);
  return call;
}

bool PendingCalls::add(std::uint64_t id, PendingCall call) {
  bool earliest = false;
  {
    std::lock_guard guard(lock_);
    if (ended_) return false;
    // If the wait sleeps until 30 s, a call due at 10 s wakes it, and a later one due at 20 s does
    // not.
    earliest = call.deadline < next_deadline_;
    if (earliest) next_deadline_ = call.deadline;
    calls_.emplace(id, std::move(call));
  }
  if (earliest) deadline_moved_.notify_one();
  return true;
}

std::optional<PendingCall> PendingCalls::take(std::uint64_t id) {
  std::lock_guard guard(lock_);
  const auto entry = calls_.find(id);
  if (entry == calls_.end()) return std::nullopt;
  // next_deadline_ stays as it was, so the wait may wake for a call already answered; it then just
  // works out the next time.
  return take_at(entry);
}

std::optional<PendingCall> PendingCalls::take_oldest_subscribe(const std::string& topic) {
  std::lock_guard guard(lock_);
  auto oldest = calls_.end();
  // The map has no order, so all entries are scanned; the lowest id counts as the oldest.
  for (auto it = calls_.begin(); it != calls_.end(); ++it)
    if (it->second.topic == topic && (oldest == calls_.end() || it->first < oldest->first)) oldest = it;
  if (oldest == calls_.end()) return std::nullopt;
  return take_at(oldest);
}

void PendingCalls::end() {
  // Dropped after the lock, so that their callers are woken outside it.
  Calls taken;
  {
    std::lock_guard guard(lock_);
    ended_ = true;
    taken.swap(calls_);
  }
  deadline_moved_.notify_one();
}

asio::awaitable<void> PendingCalls::expire(std::shared_ptr<PendingCalls> table) {
  while (true) {
    std::vector<PendingCall> overdue;
    Clock::time_point next = Clock::time_point::max();
    {
      std::lock_guard guard(table->lock_);
      if (table->ended_) co_return;
      const auto now = Clock::now();
      for (auto it = table->calls_.begin(); it != table->calls_.end();) {
        if (it->second.deadline <= now) {
          overdue.push_back(std::move(it->second));
          it = table->calls_.erase(it);
        } else {
          next = std::min(next, it->second.deadline);
          ++it;
        }
      }
      // Stored under the same lock as the scan, so a call added afterwards is compared with the
      // new time.
      table->next_deadline_ = next;
    }
    for (auto& call : overdue) call.reply.send(std::unexpected(error::Error::general("context deadline exceeded")));
    overdue.clear();
    if (next == Clock::time_point::max()) {
      co_await table->deadline_moved_.notified();
    } else {
      (void)co_await table->deadline_moved_.notified_until(next);
    }
  }
}

}  // namespace pi::agentd::detail
