#include "relay/ws/writer.hpp"

#include <vector>

#include "base/async/interval.hpp"

namespace relay::ws {

namespace {

// Sends everything the hub queued in one write; false when the loop must end. The frames hold the
// texts the pieces point into until the write is done.
boost::asio::awaitable<bool> send_pending(base::http::WebSocket& socket, HubNumbering::Pending pending) {
  std::vector<base::http::TextPieces> texts;
  texts.reserve(pending.messages.size());
  for (const auto& frame : pending.messages) texts.push_back(frame.pieces());
  if (!texts.empty() && !co_await socket.send_texts(texts)) co_return false;
  co_return pending.standing == HubNumbering::Standing::attached;
}

}  // namespace

boost::asio::awaitable<void> writer(base::http::WebSocket socket, std::shared_ptr<HubReceiver> queue,
                                    std::chrono::milliseconds heartbeat) {
  using Clock = std::chrono::steady_clock;
  // The queue is awaited until the next ping is due. Missed ticks are skipped, not caught up in a
  // burst: one ping per interval is all a peer needs. A ping that fell due while messages kept coming
  // goes out before the next batch: a client kept busy by a steady stream must still be asked to
  // answer, or its reader's time-out closes it.
  auto due = Clock::now() + heartbeat;
  for (;;) {
    if (Clock::now() < due) {
      auto pending = co_await queue->receive_until(due);
      if (pending) {
        // Until the queue runs dry (the hub's writers then have the socket again), or a ping is due:
        // what came in the meantime has woken this writer already.
        bool open = co_await send_pending(socket, std::move(*pending));
        while (open && Clock::now() < due) {
          auto more = queue->hand_back();
          if (!more) break;
          open = co_await send_pending(socket, std::move(*more));
        }
        if (!open) break;
        continue;
      }
    }
    if (!co_await socket.ping()) break;
    due = base::async::next_tick(due, Clock::now(), heartbeat);
  }
  (void)co_await socket.close();
}

}  // namespace relay::ws
