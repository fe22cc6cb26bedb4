#pragma once
// A coroutine started on its own strand (or on one given), owned by a handle. Dropping the handle (or
// abort) cancels the coroutine through its cancellation slot, so it unwinds at its next wait; detach
// lets it run on alone.
// An aborted handle can still be joined: the caller waits for the unwinding to finish before it frees
// what the coroutine uses.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace base::async {

template <typename T>
class Watch;

class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept;
  TaskHandle& operator=(TaskHandle&&) noexcept;
  ~TaskHandle();

  void abort();
  void detach();
  bool finished() const;
  // Waits until the coroutine has ended, however it ended.
  boost::asio::awaitable<void> join() const;

  struct State;

 private:
  friend TaskHandle spawn_beside(boost::asio::any_io_executor strand, boost::asio::awaitable<void> task);
  explicit TaskHandle(std::shared_ptr<State> state);
  // Outlives an abort, so that the aborted coroutine can still be joined.
  std::shared_ptr<Watch<bool>> done_;
  std::shared_ptr<State> state_;
};

TaskHandle spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task);
// As spawn, but on `strand` itself, which must be a strand: the task takes turns with everything else
// there, and what lives on that strand it uses without a hop.
TaskHandle spawn_beside(boost::asio::any_io_executor strand, boost::asio::awaitable<void> task);

}  // namespace base::async
