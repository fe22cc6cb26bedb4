#pragma once
// The connection's own writer once its first messages are out: an empty ping every heartbeat
// interval, and the hub's messages while the hub's writers found the socket busy, everything queued
// at once in one write.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "base/http/websocket.hpp"
#include "relay/hub/hub.hpp"

namespace relay::ws {

// Ends when a send fails or the hub closes the queue (the client was dropped or taken over), and then
// closes the socket's sending side, which sends a close frame.
boost::asio::awaitable<void> writer(base::http::WebSocket socket, std::shared_ptr<HubReceiver> queue,
                                    std::chrono::milliseconds heartbeat);

}  // namespace relay::ws
