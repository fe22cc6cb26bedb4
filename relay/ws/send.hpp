#pragma once
// Sending one message on a client socket unless it is closing.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "base/async/watch.hpp"
#include "base/http/websocket.hpp"

namespace relay::ws {

// Why a guarded send did not go out.
enum class Unsent { closing, failed };

// Sends the text unless the connection's close signal has fired.
boost::asio::awaitable<std::expected<void, Unsent>> send_guarded(base::http::WebSocket& socket,
                                                                 base::async::WatchReceiver<bool>& closed,
                                                                 std::string text);

}  // namespace relay::ws
