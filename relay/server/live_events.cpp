#include "relay/server/live_events.hpp"

#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <utility>
#include <vector>

#include "relay/hub/hub.hpp"
#include "relay/server/lanes.hpp"
#include "relay/server/live_event.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace {

namespace asio = boost::asio;
using state::AgentEvent;

// The chats are spread over the lanes by their id, so that one chat's burst no longer waits behind
// every other chat's. More lanes than the runtime has threads, so that two busy chats seldom share one.
constexpr std::size_t kLanes = 8;
// The most events observed in one transaction: the coding API's requests wait for the store meanwhile.
constexpr std::size_t kObservedAtOnce = 256;

asio::awaitable<void> observe_and_handle(std::shared_ptr<state::RelayState> state, std::vector<AgentEvent>& events) {
  const auto executor = co_await asio::this_coro::executor;
  observe(*state->features.code, events);
  for (auto& [chat, event] : events) {
    co_await state->hub->make_room();
    handle(state, executor, chat, event);
  }
}

// An event without a chat ("agentd_up", a notice for everyone) is handled here, after every event
// that came before it and before any that came after it, whatever their chats: a client sees
// "agentd_up" after the last events of the daemon that went away and before the first of the new one.
asio::awaitable<void> hand_on(std::shared_ptr<state::RelayState> state,
                              base::async::UnboundedReceiver<AgentEvent> events, Lanes<AgentEvent>& lanes) {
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
  // The executor is taken first: g++ 12 mishandles the temporaries of a full expression that awaits.
  const auto executor = co_await asio::this_coro::executor;
  Lanes<AgentEvent> lanes(
      kLanes, kObservedAtOnce, [](const AgentEvent& event) -> const std::string& { return event.first; },
      [state](std::vector<AgentEvent>& batch) { return observe_and_handle(state, batch); }, executor);
  co_await lanes.run(hand_on(state, std::move(events), lanes));
}

}  // namespace relay::server
