#include "relay/ws/send.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <variant>

#include "base/json/write.hpp"

namespace relay::ws {

namespace {

bool fired(bool closed) { return closed; }

}  // namespace

boost::asio::awaitable<bool> send_json(base::http::WebSocket& socket, const nlohmann::json& value) {
  const auto error = co_await socket.send_text(base::json::dump(value));
  co_return static_cast<bool>(error);
}

boost::asio::awaitable<bool> send_guarded(base::http::WebSocket& socket, base::async::WatchReceiver<bool>& closed,
                                          const nlohmann::json& value) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto first = co_await (closed.wait_for(fired) || send_json(socket, value));
  if (first.index() == 0) co_return true;
  co_return std::get<1>(first);
}

}  // namespace relay::ws
