#pragma once
// The client side of a WebSocket over plain TCP (ws:// to an IP address), for a service on this
// machine. One read and one write may be under way at once, from coroutines on one strand.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "base/http/websocket.hpp"

namespace base::http {

class WebSocketClient {
 public:
  // Connected and upgraded, within `connect_timeout` for the connection; else the failure's text.
  static boost::asio::awaitable<std::expected<WebSocketClient, std::string>> connect(
      std::string url, std::chrono::milliseconds connect_timeout);
  WebSocketClient(WebSocketClient&&) noexcept;
  WebSocketClient& operator=(WebSocketClient&&) noexcept;
  ~WebSocketClient();

  // The next text or binary message, or a close frame when the server closed; pings are answered
  // by the socket itself.
  boost::asio::awaitable<std::expected<Frame, std::error_code>> read();
  // A text or binary frame.
  boost::asio::awaitable<std::expected<void, std::error_code>> send(const Frame& frame);
  // Sends a close frame (normal closure).
  boost::asio::awaitable<std::expected<void, std::error_code>> close();

  struct State;

 private:
  explicit WebSocketClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace base::http
