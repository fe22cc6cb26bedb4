#pragma once
// The transport under a WebSocket: the connection's stream, with writes taken one at a time, each
// written whole before the next begins. Beast frames its own messages (pongs, close frames, the
// handshake) and writes them through here; the socket's batch writes put frames it built itself
// through the same turn, so a frame of one can never land inside a frame of the other.
//
// The turn is shared with writers outside the stream's strand: a fan-out that writes to many
// sockets from one thread takes a socket's turn when nobody holds it and nothing waits for it, sends
// with one non-blocking system call, and gives it back, with no hop to the socket's strand. What the
// socket does not take at once goes on from the strand, still in that turn. Everything else runs on
// the stream's strand.
//
// To Beast this is the lowest layer, so that every close of the socket, Beast's own included, waits
// for a send from outside to leave the descriptor first: closed under a send, the descriptor's number
// could be given to another file before the send reaches the kernel.
#include <sys/uio.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "base/http/detail/stream.hpp"

namespace base::http::detail {

// Writes what the socket takes of `pieces` at once, without waiting: the bytes written, and an error
// only when the socket failed.
std::size_t send_at_once(int socket, std::span<const iovec> pieces, std::error_code& error);

class FrameStream {
 public:
  using executor_type = Stream::executor_type;

  explicit FrameStream(Stream stream);

  executor_type get_executor() noexcept { return next_.get_executor(); }
  // Not `next_layer`: Beast would take the stream below for the lowest layer and close it directly.
  Stream& stream() noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // On the strand: writes what the socket takes of `pieces` at once when the turn is free. Most
  // batches fit the socket's send buffer, and then cost one system call instead of an operation
  // through the reactor and its completion. When part is left the turn stays held (`holding`), and
  // the rest must go through async_write_held.
  struct Written {
    std::size_t bytes = 0;
    bool holding = false;
  };
  Written write_now(std::span<const iovec> pieces, std::error_code& error);

  // Writes every byte of `buffers` after the writes that came before it, and answers its size.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        WholeWrite<ConstBuffers>{this, buffers}, token, next_);
  }
  // The rest of a write_now that left the turn held.
  template <class ConstBuffers, class Token>
  auto async_write_held(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        WholeWrite<ConstBuffers>{this, buffers, WholeWrite<ConstBuffers>::Step::turn}, token, next_);
  }

  // From any thread: takes the turn when nobody holds it, no write on the strand waits for it and
  // the socket is open.
  bool try_hold_outside();
  // With the turn held from outside: sends `pieces` and gives the turn back. What the socket does not
  // take at once is copied and written from the strand, before any write waiting there; `owner`
  // keeps the stream alive until then.
  void write_outside(std::span<const iovec> pieces, std::shared_ptr<void> owner);

  // Closes the socket once no send from outside is in it.
  void close(boost::beast::error_code& error);
  // Keeps sends from outside off the socket from now on, for a close that Beast makes itself.
  void shut_outside();

 private:
  template <class ConstBuffers>
  struct WholeWrite {
    enum class Step { arrived, turn, written };
    FrameStream* stream;
    ConstBuffers buffers;
    Step step = Step::arrived;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code error = {}, std::size_t size = 0) {
      switch (step) {
        case Step::arrived:
          if (!stream->take_on_strand()) {
            step = Step::turn;
            stream->park([self = std::move(self)]() mutable { self(); });
            return;
          }
          [[fallthrough]];
        case Step::turn:
          step = Step::written;
          boost::asio::async_write(stream->next_, buffers, std::move(self));
          return;
        case Step::written:
          stream->pass_turn();
          self.complete(error, size);
          return;
      }
    }
  };

  // Who holds the turn, in one word shared with the threads outside.
  static constexpr unsigned kHeld = 1;     // someone holds the turn
  static constexpr unsigned kOutside = 2;  // held from outside, in a system call on the socket
  static constexpr unsigned kParked = 4;   // writes on the strand wait for the holder outside
  static constexpr unsigned kClosed = 8;   // no more sends from outside

  // On the strand: takes the turn for a write here, unless it is held or writes wait before this one.
  bool take_on_strand();
  // On the strand: `write` runs, holding the turn, once the writes before it are done.
  void park(std::move_only_function<void()> write);
  // On the strand, by the holder: the next write waiting takes over the turn, or nobody holds it.
  void pass_turn();
  // Lets the turn go, or hands it to the writes parked on the strand.
  void release();
  // On the strand: takes the turn for the parked writes once it is free.
  void resume();

  Stream next_;
  int socket_;
  std::atomic<unsigned> turn_{0};
  bool strand_holds_ = false;  // on the strand: a write there holds the turn
  std::deque<std::move_only_function<void()>> waiting_;  // on the strand
};

void beast_close_socket(FrameStream& stream);

inline void teardown(boost::beast::role_type role, FrameStream& stream, boost::beast::error_code& error) {
  using boost::beast::websocket::teardown;
  stream.shut_outside();
  teardown(role, stream.stream(), error);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, FrameStream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  stream.shut_outside();
  async_teardown(role, stream.stream(), std::forward<Handler>(handler));
}

}  // namespace base::http::detail
