/*
 * Builds ready-made responses on top of an empty one with a status. Accepting a WebSocket only
 * stores the message limit and the session with status 101; the session is not started here.
 */
#include "base/http/response.hpp"

#include <utility>

namespace base::http {

Response empty_response(std::uint16_t status) {
  Response response;
  response.status = status;
  return response;
}

Response text_response(std::uint16_t status, std::string body) {
  auto response = empty_response(status);
  response.body = std::move(body);
  response.headers.add("content-type", "text/plain; charset=utf-8");
  return response;
}

Response accept_websocket(std::size_t message_limit, std::function<boost::asio::awaitable<void>(WebSocket)> session) {
  auto response = empty_response(101);
  response.upgrade = WebSocketUpgrade{message_limit, std::move(session)};
  return response;
}

}  // namespace base::http
