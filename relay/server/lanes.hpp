#pragma once
// A stream split by a key over a fixed number of lanes. Each lane is a task of its own that takes the
// values handed to it in their order, and the lanes run side by side on the runtime's threads: the
// values of one key always go to the same lane and keep their order, while those of other keys go on
// beside them. The stream's own task hands the values on and owns the lanes: they end with it, however
// it ends.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/async/watch.hpp"

namespace relay::server {

template <class T>
class Lanes {
 public:
  // The key a value goes by.
  using Key = std::function<const std::string&(const T&)>;
  // Takes the values that waited in a lane together, at most `batch` at once, in their order.
  using Work = std::function<boost::asio::awaitable<void>(std::vector<T>&)>;

  Lanes(std::size_t count, std::size_t batch, Key key, Work work, const boost::asio::any_io_executor& executor)
      : key_(std::move(key)) {
    const auto shared_work = std::make_shared<const Work>(std::move(work));
    for (std::size_t n = 0; n < count; ++n) {
      auto [sender, receiver] = base::async::unbounded_channel<Item>();
      senders_.push_back(std::move(sender));
      tasks_.push_back(base::async::spawn(executor, run_lane(std::move(receiver), shared_work, marks_, batch)));
    }
  }

  void hand_on(T value) {
    const auto lane = std::hash<std::string>{}(key_(value)) % senders_.size();
    senders_[lane].send(std::move(value));
  }

  // Waits until every lane has taken what it was handed so far; hand nothing on meanwhile.
  boost::asio::awaitable<void> caught_up() {
    marks_->set(0);
    for (auto& sender : senders_) sender.send(std::nullopt);
    const auto lanes = senders_.size();
    co_await marks_->subscribe().wait_for([lanes](std::size_t reached) { return reached == lanes; });
  }

  // Runs `feeding`, which hands the values on, and ends once every lane has ended: after taking what
  // it was handed when `feeding` returns; at once when `feeding` fails or is aborted, the lanes being
  // aborted too (the wait for their unwinding is part of the abort, and is not cancelled itself).
  boost::asio::awaitable<void> run(boost::asio::awaitable<void> feeding) {
    std::exception_ptr stopped;
    try {
      co_await std::move(feeding);
    } catch (...) {
      stopped = std::current_exception();
    }
    senders_.clear();
    if (stopped) {
      for (auto& task : tasks_) task.abort();
      co_await boost::asio::this_coro::reset_cancellation_state();
    }
    for (const auto& task : tasks_) co_await task.join();
    if (stopped) std::rethrow_exception(stopped);
  }

 private:
  // A value, or none: a mark the lane counts in `marks_` once it reaches it.
  using Item = std::optional<T>;

  // Fills `taken` with `first` and what waits behind it, up to a batch; answers whether a mark ended
  // it (nothing is handed on behind a mark until every lane has reached its own).
  static bool take(Item first, base::async::UnboundedReceiver<Item>& items, std::size_t batch, std::vector<T>& taken) {
    taken.clear();
    for (std::optional<Item> item(std::move(first)); item; item = items.try_receive()) {
      if (!*item) return true;
      taken.push_back(std::move(**item));
      if (taken.size() == batch) break;
    }
    return false;
  }

  // Holds what it uses itself: an aborted lane may still unwind when its owner is gone.
  static boost::asio::awaitable<void> run_lane(base::async::UnboundedReceiver<Item> items,
                                               std::shared_ptr<const Work> work,
                                               std::shared_ptr<base::async::Watch<std::size_t>> marks,
                                               std::size_t batch) {
    std::vector<T> taken;
    while (auto next = co_await items.receive()) {
      const bool marked = take(std::move(*next), items, batch, taken);
      if (!taken.empty()) co_await (*work)(taken);
      if (marked) marks->modify([](std::size_t& reached) { ++reached; });
    }
  }

  Key key_;
  std::shared_ptr<base::async::Watch<std::size_t>> marks_ = std::make_shared<base::async::Watch<std::size_t>>(0);
  std::vector<base::async::UnboundedSender<Item>> senders_;
  std::vector<base::async::TaskHandle> tasks_;
};

}  // namespace relay::server
