#pragma once
// One HTTP answer as handlers give it. The server adds content-length itself and leaves the body out
// of an answer to HEAD.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/http/headers.hpp"
#include "base/http/streamed_body.hpp"
#include "base/http/websocket.hpp"

namespace base::http {

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  // Set by accept_websocket: the server switches protocols instead of writing this answer.
  std::optional<WebSocketUpgrade> upgrade;
  // Set: the body is written by this coroutine instead of `body`, as chunks, and the connection
  // closes after it.
  StreamedBody streamed;
};

Response empty_response(std::uint16_t status);
// A "text/plain; charset=utf-8" answer.
Response text_response(std::uint16_t status, std::string body);
// The answer of a WebSocket route that accepts the upgrade.
Response accept_websocket(std::size_t message_limit, std::function<boost::asio::awaitable<void>(WebSocket)> session);

}  // namespace base::http
