#include "base/async/detail/wait_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <list>
#include <vector>

#include "base/async/detail/resume.hpp"

namespace asio = boost::asio;
using boost::system::error_code;

namespace base::async::detail {

namespace {

struct Waiter {
  std::uint64_t id;
  std::function<bool()> try_take;
  std::move_only_function<void(error_code)> resume;
};

}  // namespace

struct WaitQueue::State {
  std::mutex mutex;
  std::list<Waiter> waiters;
  std::uint64_t next_id = 0;

  // Takes the waiter out under the lock; the caller resumes it once the lock is released.
  std::move_only_function<void(error_code)> take(std::uint64_t id) {
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (it->id != id) continue;
      auto resume = std::move(it->resume);
      waiters.erase(it);
      return resume;
    }
    return nullptr;
  }
};

namespace {

// Takes the waiter out, if a wake has not taken it already, and resumes it with `outcome`.
void end_wait(const std::weak_ptr<WaitQueue::State>& state, std::uint64_t id, error_code outcome) {
  auto queue = state.lock();
  if (!queue) return;
  std::move_only_function<void(error_code)> resume;
  {
    std::lock_guard lock(queue->mutex);
    resume = queue->take(id);
  }
  if (resume) resume(outcome);
}

// Sits in the waiting coroutine's cancellation slot. It holds the queue only weakly, so a slot that
// outlives the queue does no harm, and it does nothing once the waiter has been resumed.
struct CancelWait {
  std::weak_ptr<WaitQueue::State> state;
  std::uint64_t id;

  void operator()(asio::cancellation_type) const { end_wait(state, id, asio::error::operation_aborted); }
};

using Timer = asio::steady_timer;

// Parks until a wake, a cancellation or, with a timer, its expiry (asio::error::timed_out).
asio::awaitable<error_code> park(std::shared_ptr<WaitQueue::State> queue, std::function<bool()>& try_take,
                                 std::shared_ptr<Timer> timer) {
  auto initiate = [state = std::move(queue), &try_take, timer = std::move(timer)](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The wait never ends inside its own initiation: resuming always goes through the handler's executor.
    auto resume = Resume(std::move(handler));
    std::unique_lock lock(state->mutex);
    if (try_take()) {
      lock.unlock();
      resume(error_code{});
      return;
    }
    const std::uint64_t id = ++state->next_id;
    // The slot and the timer are armed before the waiter becomes visible. Once it is, a wake on another
    // thread may resume the coroutine and free its frame, this initiation with it, before the call
    // returns: nothing here is touched after that. An expiry ends only a visible waiter, since its
    // handler takes the lock, and the coroutine cancels the timer only once it has been resumed.
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state, id});
    if (timer) {
      timer->async_wait([state = std::weak_ptr(state), id](error_code ec) {
        if (!ec) end_wait(state, id, asio::error::timed_out);
      });
    }
    state->waiters.push_back(Waiter{id, std::move(try_take), std::move(resume)});
  };
  // Not a structured binding: those of an awaited tuple trip g++ 12's coroutines.
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  const auto outcome =
      co_await asio::async_initiate<const std::decay_t<decltype(token)>&, void(error_code)>(std::move(initiate), token);
  co_return std::get<0>(outcome);
}

}  // namespace

WaitQueue::WaitQueue() : state_(std::make_shared<State>()) {}
WaitQueue::~WaitQueue() = default;

std::mutex& WaitQueue::mutex() const { return state_->mutex; }

asio::awaitable<void> WaitQueue::wait(std::function<bool()> try_take) {
  {
    std::lock_guard lock(state_->mutex);
    if (try_take()) co_return;
  }
  const auto outcome = co_await park(state_, try_take, nullptr);
  if (outcome) throw boost::system::system_error(outcome);
}

asio::awaitable<bool> WaitQueue::wait_until(std::function<bool()> try_take, std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(state_->mutex);
    if (try_take()) co_return true;
  }
  auto timer = std::make_shared<Timer>(co_await asio::this_coro::executor, deadline);
  const auto outcome = co_await park(state_, try_take, timer);
  timer->cancel();
  if (outcome == asio::error::timed_out) co_return false;
  if (outcome) throw boost::system::system_error(outcome);
  co_return true;
}

void WaitQueue::settle(const std::function<void()>& change) {
  std::vector<std::move_only_function<void(error_code)>> ready;
  {
    std::lock_guard lock(state_->mutex);
    change();
    for (auto it = state_->waiters.begin(); it != state_->waiters.end();) {
      if (it->try_take()) {
        ready.push_back(std::move(it->resume));
        it = state_->waiters.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& resume : ready) resume(error_code{});
}

}  // namespace base::async::detail
