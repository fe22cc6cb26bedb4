#include "base/async/detail/wait_queue.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <list>
#include <vector>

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

// Sits in the waiting coroutine's cancellation slot. It holds the queue only weakly, so a slot that
// outlives the queue does no harm, and it does nothing once the waiter has been resumed.
struct CancelWait {
  std::weak_ptr<WaitQueue::State> state;
  std::uint64_t id;

  void operator()(asio::cancellation_type) const {
    auto queue = state.lock();
    if (!queue) return;
    std::move_only_function<void(error_code)> resume;
    {
      std::lock_guard lock(queue->mutex);
      resume = queue->take(id);
    }
    if (resume) resume(asio::error::operation_aborted);
  }
};

}  // namespace

WaitQueue::WaitQueue() : state_(std::make_shared<State>()) {}
WaitQueue::~WaitQueue() = default;

std::mutex& WaitQueue::mutex() const { return state_->mutex; }

asio::awaitable<void> WaitQueue::wait(std::function<bool()> try_take) {
  {
    std::lock_guard lock(state_->mutex);
    if (try_take()) co_return;
  }
  auto initiate = [state = state_, &try_take](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    // The wait never ends inside its own initiation: resuming always goes through the handler's executor.
    auto resume = [handler = std::move(handler), work](error_code ec) mutable {
      asio::post(work, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };
    std::unique_lock lock(state->mutex);
    if (try_take()) {
      lock.unlock();
      resume(error_code{});
      return;
    }
    const std::uint64_t id = ++state->next_id;
    // The slot is armed before the waiter becomes visible, so no wake can race with arming it.
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state, id});
    state->waiters.push_back(Waiter{id, std::move(try_take), std::move(resume)});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(std::move(initiate),
                                                                                 asio::use_awaitable);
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
