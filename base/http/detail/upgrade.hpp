#pragma once
// Switches an HTTP connection to WebSocket and runs the handler's session on it.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "base/http/detail/connection_set.hpp"
#include "base/http/headers.hpp"
#include "base/http/websocket.hpp"

namespace base::http::detail {

// The connection ends when the session returns (or fails to start): the socket is closed, without a
// close frame of this side unless the session sent one.
boost::asio::awaitable<void> run_websocket(Stream stream,
                                           const boost::beast::http::request<boost::beast::http::empty_body>& request,
                                           WebSocketUpgrade upgrade, Headers headers, Timings timings,
                                           ConnectionControl& control);

}  // namespace base::http::detail
