#include "relay/server/live_events.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "relay/hub/hub.hpp"
#include "relay/server/live_event.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace {

namespace asio = boost::asio;
using state::AgentEvent;

// The chats are spread over the lanes by their id. A lane is one task that handles its chats' events
// in the order they came, and the lanes run side by side on the runtime's threads: one chat's burst
// no longer waits behind every other chat's. More lanes than the runtime has threads, so that two busy
// chats seldom share one.
constexpr std::size_t kLanes = 8;
// The most events observed in one transaction: the coding API's requests wait for the store meanwhile.
constexpr std::size_t kObservedAtOnce = 256;

// What a lane is handed: a chat's event, or none: a mark the lane counts in `Marks` once it reaches it.
using LaneItem = std::optional<AgentEvent>;
using Marks = base::async::Watch<std::size_t>;

asio::awaitable<void> observe_and_handle(const std::shared_ptr<state::RelayState>& state,
                                         std::vector<AgentEvent>& events) {
  const auto executor = co_await asio::this_coro::executor;
  observe(*state->features.code, events);
  for (auto& [chat, event] : events) {
    co_await state->hub->make_room();
    handle(state, executor, chat, event);
  }
}

// Fills `batch` with `first` and the events queued behind it, up to a transaction's worth; answers
// whether a mark ended it (nothing is queued behind a mark until it has been reached).
bool take_batch(LaneItem first, base::async::UnboundedReceiver<LaneItem>& items, std::vector<AgentEvent>& batch) {
  batch.clear();
  for (std::optional<LaneItem> item(std::move(first)); item; item = items.try_receive()) {
    if (!*item) return true;
    batch.push_back(std::move(**item));
    if (batch.size() == kObservedAtOnce) break;
  }
  return false;
}

asio::awaitable<void> run_lane(std::shared_ptr<state::RelayState> state, base::async::UnboundedReceiver<LaneItem> items,
                               std::shared_ptr<Marks> marks) {
  std::vector<AgentEvent> batch;
  while (auto next = co_await items.receive()) {
    const bool marked = take_batch(std::move(*next), items, batch);
    co_await observe_and_handle(state, batch);
    if (marked) marks->modify([](std::size_t& reached) { ++reached; });
  }
}

class Lanes {
 public:
  Lanes(const std::shared_ptr<state::RelayState>& state, const asio::any_io_executor& executor) {
    for (std::size_t n = 0; n < kLanes; ++n) {
      auto [sender, receiver] = base::async::unbounded_channel<LaneItem>();
      senders_.push_back(std::move(sender));
      tasks_.push_back(base::async::spawn(executor, run_lane(state, std::move(receiver), marks_)));
    }
  }

  void hand_on(AgentEvent event) {
    senders_[std::hash<std::string>{}(event.first) % kLanes].send(std::move(event));
  }
  // Waits until every lane has handled what it was handed so far.
  asio::awaitable<void> caught_up() {
    marks_->set(0);
    for (auto& sender : senders_) sender.send(std::nullopt);
    co_await marks_->subscribe().wait_for([](std::size_t reached) { return reached == kLanes; });
  }
  // Each lane ends once it has handled what it was handed.
  void close() { senders_.clear(); }
  void abort() {
    for (auto& task : tasks_) task.abort();
  }
  asio::awaitable<void> join() const {
    for (const auto& task : tasks_) co_await task.join();
  }

 private:
  std::shared_ptr<Marks> marks_ = std::make_shared<Marks>(0);
  std::vector<base::async::UnboundedSender<LaneItem>> senders_;
  std::vector<base::async::TaskHandle> tasks_;
};

// An event without a chat ("agentd_up", a notice for everyone) is handled here, after every event
// that came before it and before any that came after it, whatever their chats: a client sees
// "agentd_up" after the last events of the daemon that went away and before the first of the new one.
asio::awaitable<void> dispatch(const std::shared_ptr<state::RelayState>& state,
                               base::async::UnboundedReceiver<AgentEvent>& events, Lanes& lanes) {
  std::vector<AgentEvent> alone;
  while (auto next = co_await events.receive()) {
    if (!next->first.empty()) {
      lanes.hand_on(std::move(*next));
      continue;
    }
    co_await lanes.caught_up();
    alone.clear();
    alone.push_back(std::move(*next));
    co_await observe_and_handle(state, alone);
  }
}

}  // namespace

asio::awaitable<void> live_events(std::shared_ptr<state::RelayState> state,
                                  base::async::UnboundedReceiver<AgentEvent> events) {
  Lanes lanes(state, co_await asio::this_coro::executor);
  std::exception_ptr stopped;
  try {
    co_await dispatch(state, events, lanes);
  } catch (...) {
    stopped = std::current_exception();
  }
  lanes.close();
  if (stopped) {
    // Aborted: so are the lanes, and the wait for their unwinding is part of the abort, not cancelled.
    lanes.abort();
    co_await asio::this_coro::reset_cancellation_state();
  }
  co_await lanes.join();
  if (stopped) std::rethrow_exception(stopped);
}

}  // namespace relay::server
