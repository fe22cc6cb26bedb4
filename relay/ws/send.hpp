#pragma once
// Sending one JSON message on a client socket.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/async/watch.hpp"
#include "base/http/websocket.hpp"

namespace relay::ws {

// True when the message could not be written or sent.
boost::asio::awaitable<bool> send_json(base::http::WebSocket& socket, const nlohmann::json& value);
// True when the connection must end: the close signal had fired, or the send failed.
boost::asio::awaitable<bool> send_guarded(base::http::WebSocket& socket, base::async::WatchReceiver<bool>& closed,
                                          const nlohmann::json& value);

}  // namespace relay::ws
