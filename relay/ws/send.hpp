#pragma once
// Sending one JSON message on a client socket.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/async/watch.hpp"
#include "base/http/websocket.hpp"

namespace relay::ws {

// Why a guarded send did not go out.
enum class Unsent { closing, failed };

boost::asio::awaitable<std::expected<void, std::error_code>> send_json(base::http::WebSocket& socket,
                                                                       const nlohmann::json& value);
// Sends unless the connection's close signal has fired.
boost::asio::awaitable<std::expected<void, Unsent>> send_guarded(base::http::WebSocket& socket,
                                                                 base::async::WatchReceiver<bool>& closed,
                                                                 const nlohmann::json& value);

}  // namespace relay::ws
