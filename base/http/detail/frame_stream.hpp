#pragma once
// The transport under a WebSocket: the connection's stream, with writes taken one at a time, each
// written whole before the next begins. Beast frames its own messages (pongs, close frames, the
// handshake) and writes them through here; the socket's batch writes put frames it built itself
// through the same turn, so a frame of one can never land inside a frame of the other.
//
// Every operation runs on the stream's strand.
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <deque>
#include <functional>
#include <utility>

#include "base/http/detail/stream.hpp"

namespace base::http::detail {

class FrameStream {
 public:
  using executor_type = Stream::executor_type;

  explicit FrameStream(Stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Stream& next_layer() noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Writes what the socket takes of `buffers` at once, without waiting, when no write holds the turn:
  // the bytes written, and an error only when the socket failed. Most batches fit the socket's send
  // buffer, and then cost one system call instead of an operation through the reactor and its
  // completion; whatever is left goes through async_write_some, which must be started before anything
  // else runs on the strand, so that nothing lands between the two parts.
  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::beast::error_code& error) {
    error = {};
    if (writing_) return 0;
    auto& socket = next_.socket();
    if (!socket.non_blocking()) socket.non_blocking(true, error);
    std::size_t written = 0;
    const std::size_t size = boost::asio::buffer_size(buffers);
    while (!error && written < size) {
      boost::beast::buffers_suffix<ConstBuffers> rest(buffers);
      rest.consume(written);
      written += socket.write_some(rest, error);
    }
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) error = {};
    return written;
  }

  // Writes every byte of `buffers` after the writes that came before it, and answers its size.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        WholeWrite<ConstBuffers>{this, buffers}, token, next_);
  }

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
          if (stream->writing_) {
            step = Step::turn;
            stream->waiting_.emplace_back([self = std::move(self)]() mutable { self(); });
            return;
          }
          stream->writing_ = true;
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

  // The next write waiting takes over the turn, or nobody holds it.
  void pass_turn() {
    if (waiting_.empty()) {
      writing_ = false;
      return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    boost::asio::post(next_.get_executor(), std::move(next));
  }

  Stream next_;
  bool writing_ = false;
  std::deque<std::move_only_function<void()>> waiting_;
};

inline void teardown(boost::beast::role_type role, FrameStream& stream, boost::beast::error_code& error) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), error);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, FrameStream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace base::http::detail
