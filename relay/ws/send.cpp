#include "relay/ws/send.hpp"

#include <chrono>

#include "base/async/deadline.hpp"

namespace relay::ws {

namespace {

bool fired(bool closed) { return closed; }

}  // namespace

boost::asio::awaitable<std::expected<void, Unsent>> send_guarded(base::http::WebSocket& socket,
                                                                 base::async::WatchReceiver<bool>& closed,
                                                                 std::string text) {
  // A wait that is already past its deadline answers at once: whether the signal holds true now.
  auto fired_now = closed.wait_for(fired);
  const auto already = co_await base::async::with_deadline(std::move(fired_now), std::chrono::steady_clock::now());
  if (already.has_value()) co_return std::unexpected(Unsent::closing);
  if (auto sent = co_await socket.send_text(std::move(text)); !sent) co_return std::unexpected(Unsent::failed);
  co_return std::expected<void, Unsent>{};
}

}  // namespace relay::ws
