#include "base/async/task.hpp"

#include <atomic>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "base/async/detail/own_strand.hpp"
#include "base/async/watch.hpp"

namespace asio = boost::asio;

namespace base::async {

struct TaskHandle::State {
  explicit State(asio::any_io_executor executor) : strand(detail::own_strand(std::move(executor))) {}
  detail::Strand strand;
  asio::cancellation_signal signal;  // used on the strand only
  Watch<bool> done{false};
  std::atomic<bool> aborted{false};  // cancel once, however many handles' ends ask
};

TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  auto state = std::make_shared<TaskHandle::State>(std::move(executor));
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              [state](std::exception_ptr) { state->done.set(true); }));
  return TaskHandle(state);
}

TaskHandle::TaskHandle(TaskHandle&&) noexcept = default;

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    abort();
    state_ = std::move(other.state_);
  }
  return *this;
}

TaskHandle::~TaskHandle() { abort(); }

void TaskHandle::abort() {
  if (!state_ || state_->aborted.exchange(true)) return;
  // Cancellation signals are not thread-safe: emit on the strand the coroutine and its completion run on,
  // and only while it runs, since its cancellation state is gone afterwards.
  asio::post(state_->strand, [state = state_] {
    if (!state->done.get()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

void TaskHandle::detach() { state_.reset(); }

bool TaskHandle::finished() const { return !state_ || state_->done.get(); }

asio::awaitable<void> TaskHandle::join() const {
  if (!state_) co_return;
  auto state = state_;
  co_await state->done.subscribe().wait_for([](bool done) { return done; });
}

}  // namespace base::async
