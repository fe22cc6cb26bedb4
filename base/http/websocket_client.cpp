/*
 * Opens a WebSocket as a client and moves whole messages over it with Boost.Beast, as coroutines.
 * connect() turns the URL into a target, connects the TCP socket, upgrades it, and only then wraps
 * the stream in a client. read(), send() and close() share that one stream through state_, which
 * is null in a moved-from client, so none of them may be called on one.
 */
#include "base/http/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <utility>

#include "base/http/detail/plain_connect.hpp"

namespace base::http {

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Makes an await return its error code in a tuple instead of throwing; the `auto [ec]` bindings
// below depend on it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Moving a client moves only the pointer to this, so the stream and the buffer keep their
// addresses.
struct WebSocketClient::State {
  explicit State(const asio::any_io_executor& executor) : socket(executor) {}
  websocket::stream<tcp::socket> socket;
  boost::beast::flat_buffer buffer;
};

WebSocketClient::WebSocketClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
WebSocketClient::~WebSocketClient() = default;

asio::awaitable<std::expected<WebSocketClient, std::string>> WebSocketClient::connect(
    std::string url, std::chrono::milliseconds connect_timeout) {
  const auto target = detail::plain_target(url, "ws");
  if (!target) co_return std::unexpected(target.error());
  auto state = std::make_unique<State>(co_await asio::this_coro::executor);
  // connect_timeout is handed to this step only, not to the handshake after it.
  if (auto connected = co_await detail::connect_within(state->socket.next_layer(), *target, url, connect_timeout); !connected)
    co_return std::unexpected(std::move(connected.error()));
  auto [ec] = co_await state->socket.async_handshake(target->host, target->path_and_query, kTuple);
  if (ec) co_return std::unexpected("the WebSocket handshake with " + url + " failed: " + ec.message());
  co_return WebSocketClient(std::move(state));
}

asio::awaitable<std::expected<Frame, std::error_code>> WebSocketClient::read() {
  auto& state = *state_;
  // async_read appends to the buffer, so without this the next frame would begin with the previous
  // message.
  state.buffer.clear();
  auto [ec, n] = co_await state.socket.async_read(state.buffer, kTuple);
  // Beast reports the server's close as an error, so it is picked out before the general check and
  // becomes a frame that carries the close reason.
  if (ec == websocket::error::closed) co_return Frame{FrameKind::close, std::string(state.socket.reason().reason.data(), state.socket.reason().reason.size())};
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::generic_category()));
  const auto kind = state.socket.got_text() ? FrameKind::text : FrameKind::binary;
  co_return Frame{kind, boost::beast::buffers_to_string(state.buffer.data())};
}

asio::awaitable<std::expected<void, std::error_code>> WebSocketClient::send(const Frame& frame) {
  auto& socket = state_->socket;
  // The stream keeps this setting between writes, so it is set for each message; a kind other than
  // text goes out as binary.
  socket.text(frame.kind == FrameKind::text);
  // The buffer only refers to frame.data, so the frame must stay alive and unchanged until this
  // completes.
  auto [ec, n] = co_await socket.async_write(asio::buffer(frame.data), kTuple);
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::generic_category()));
  co_return std::expected<void, std::error_code>{};
}

asio::awaitable<std::expected<void, std::error_code>> WebSocketClient::close() {
  // Starts the closing handshake, after which no further message may be sent.
  auto [ec] = co_await state_->socket.async_close(websocket::close_code::normal, kTuple);
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::generic_category()));
  co_return std::expected<void, std::error_code>{};
}

}  // namespace base::http
