#include "base/async/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "base/async/detail/own_strand.hpp"
#include "base/async/watch.hpp"

namespace asio = boost::asio;

namespace base::async {

struct TaskHandle::State {
  explicit State(asio::any_io_executor strand) : strand(std::move(strand)) {}
  asio::any_io_executor strand;
  asio::cancellation_signal signal;  // used on the strand only
  std::shared_ptr<Watch<bool>> done = std::make_shared<Watch<bool>>(false);
};

TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  return spawn_beside(detail::own_strand(std::move(executor)), std::move(task));
}

TaskHandle spawn_beside(asio::any_io_executor strand, asio::awaitable<void> task) {
  auto state = std::make_shared<TaskHandle::State>(std::move(strand));
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              [state](std::exception_ptr) { state->done->set(true); }));
  return TaskHandle(state);
}

TaskHandle::TaskHandle(std::shared_ptr<State> state) : done_(state->done), state_(std::move(state)) {}

TaskHandle::TaskHandle(TaskHandle&&) noexcept = default;

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
  if (this != &other) {
    abort();
    done_ = std::move(other.done_);
    state_ = std::move(other.state_);
  }
  return *this;
}

TaskHandle::~TaskHandle() { abort(); }

void TaskHandle::abort() {
  // The strand goes with the state: a handle kept after abort must not hold it past its runtime.
  auto state = std::exchange(state_, nullptr);
  if (!state) return;
  // Cancellation signals are not thread-safe: emit on the strand the coroutine and its completion run on,
  // and only while it runs, since its cancellation state is gone afterwards.
  asio::post(state->strand, [state] {
    if (!state->done->get()) state->signal.emit(asio::cancellation_type::terminal);
  });
}

void TaskHandle::detach() {
  state_.reset();
  done_.reset();
}

bool TaskHandle::finished() const { return !done_ || done_->get(); }

asio::awaitable<void> TaskHandle::join() const {
  if (!done_) co_return;
  auto done = done_;
  co_await done->subscribe().wait_for([](bool finished) { return finished; });
}

}  // namespace base::async
