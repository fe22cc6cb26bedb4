#pragma once
// An upgraded WebSocket connection as handlers see it. Every frame reaches the reader, control frames
// included; pings are answered by the socket itself. One read and one write may run at once, from any
// coroutine on any thread: each operation runs on the connection's own strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace base::http {

enum class FrameKind { text, binary, ping, pong, close };

// A text or binary frame is a whole message; a close frame carries its reason text, if any.
struct Frame {
  FrameKind kind;
  std::string data;
};

// A text message given as pieces that, back to back, are its text.
using TextPieces = std::array<std::string_view, 3>;

// What a close frame the server sends says: normal closure (1000), or no status code at all.
enum class CloseCode { normal, none };

class WebSocket {
 public:
  class Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // The connection's strand. A coroutine that runs there (base::async::spawn_beside) calls the socket
  // without a hop to the strand and back for every operation.
  boost::asio::any_io_executor strand() const;
  // The runtime's executor under the strand.
  boost::asio::any_io_executor context() const;

  // The next frame. A cancelled read takes nothing off the socket: a message that arrives afterwards is
  // handed to the next read. A message over the limit fails the read and ends the socket.
  boost::asio::awaitable<std::expected<Frame, std::error_code>> read();

  boost::asio::awaitable<std::expected<void, std::error_code>> send_text(std::string text);
  // Sends the messages in order in one write on the socket, each a text frame of its own. The pieces
  // are not copied: they must stay alive until the send is done.
  boost::asio::awaitable<std::expected<void, std::error_code>> send_texts(std::span<const TextPieces> messages);
  boost::asio::awaitable<std::expected<void, std::error_code>> send_binary(std::string bytes);
  boost::asio::awaitable<std::expected<void, std::error_code>> ping(std::string payload = {});
  // For a fan-out that writes to many sockets from one thread, with no hop to each socket's strand:
  // takes the socket's turn to write, from any thread, when no write holds it or waits for it and the
  // socket is open; false otherwise.
  bool try_hold_writes();
  // With the turn that try_hold_writes took: sends the messages in order, each a text frame of its own,
  // with one non-blocking write, and gives the turn back. What the socket does not take at once is
  // copied and goes out from the strand before any other write; the pieces may go once this returns.
  // A failed write is not reported here: the socket's next operation on its strand finds it.
  void write_held(std::span<const TextPieces> messages);
  // Sends a close frame; the connection ends when the session returns.
  boost::asio::awaitable<std::expected<void, std::error_code>> close(CloseCode code = CloseCode::normal);

 private:
  std::shared_ptr<Impl> impl_;
};

// What a WebSocket route's handler answers to accept the upgrade: the socket is handed to `session`,
// which owns the connection until it returns.
struct WebSocketUpgrade {
  // The largest message read, and so the largest frame; a longer one closes the socket.
  std::size_t message_limit = 0;
  std::function<boost::asio::awaitable<void>(WebSocket)> session;
};

}  // namespace base::http
