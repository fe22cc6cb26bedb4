#include "relay/ws/writer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <variant>

#include "base/async/interval.hpp"
#include "relay/ws/send.hpp"

namespace relay::ws {

namespace {

// Sends what the hub queued; false when the loop must end.
boost::asio::awaitable<bool> send_pending(base::http::WebSocket& socket, HubNumbering::Pending pending,
                                          base::async::Watch<bool>& queue_closed) {
  for (const auto& message : pending.messages) {
    if (co_await send_json(socket, message)) co_return false;
  }
  if (pending.standing == HubNumbering::Standing::attached) co_return true;
  queue_closed.set(true);
  co_return false;
}

}  // namespace

boost::asio::awaitable<void> writer(base::http::WebSocket socket, std::shared_ptr<HubReceiver> queue,
                                    std::chrono::milliseconds heartbeat, base::async::Watch<bool> queue_closed) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Missed ticks are skipped, not caught up in a burst: one ping per interval is all a peer needs.
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, heartbeat);
  co_await ticks.tick();
  for (;;) {
    auto next = co_await (queue->receive() || ticks.tick());
    if (next.index() == 0) {
      if (!co_await send_pending(socket, std::move(std::get<0>(next)), queue_closed)) break;
    } else if (co_await socket.ping()) {
      break;
    }
  }
  (void)co_await socket.close();
}

}  // namespace relay::ws
