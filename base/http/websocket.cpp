#include "base/http/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <utility>
#include <vector>

#include "base/async/context_of.hpp"
#include "base/async/on_strand.hpp"
#include "base/http/detail/frame_stream.hpp"
#include "base/http/detail/upgrade.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace base::http {

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::expected<void, std::error_code> sent(std::error_code error) {
  if (error) return std::unexpected(error);
  return {};
}

// The head of an unmasked, unfragmented text frame of `size` bytes; server frames are never masked.
struct FrameHead {
  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;

  explicit FrameHead(std::size_t payload) {
    bytes[0] = 0x81;  // FIN, text
    if (payload < 126) {
      bytes[1] = static_cast<unsigned char>(payload);
      size = 2;
      return;
    }
    const std::size_t length_bytes = payload <= 0xffff ? 2 : 8;
    bytes[1] = length_bytes == 2 ? 126 : 127;
    for (std::size_t i = 0; i < length_bytes; ++i) {
      bytes[1 + length_bytes - i] = static_cast<unsigned char>(std::uint64_t(payload) >> (8 * i));
    }
    size = 2 + length_bytes;
  }
};

// The frames of a batch of text messages as the pieces of one gather write: each frame's head, then
// its text's pieces. The pieces point into the heads and into the messages' texts.
struct FrameBatch {
  std::vector<FrameHead> heads;
  std::vector<iovec> pieces;

  void build(std::span<const TextPieces> messages) {
    heads.clear();
    pieces.clear();
    heads.reserve(messages.size());  // before any piece points into a head
    for (const auto& texts : messages) {
      std::size_t size = 0;
      for (const auto text : texts) size += text.size();
      auto& head = heads.emplace_back(size);
      pieces.push_back({head.bytes.data(), head.size});
      for (const auto text : texts) {
        if (!text.empty()) pieces.push_back({const_cast<char*>(text.data()), text.size()});
      }
    }
  }
};

// The buffers of `pieces` after the first `skip` bytes.
std::vector<asio::const_buffer> buffers_after(std::span<const iovec> pieces, std::size_t skip) {
  std::vector<asio::const_buffer> rest;
  rest.reserve(pieces.size());
  for (const auto& piece : pieces) {
    if (skip >= piece.iov_len) {
      skip -= piece.iov_len;
      continue;
    }
    rest.emplace_back(static_cast<const char*>(piece.iov_base) + skip, piece.iov_len - skip);
    skip = 0;
  }
  return rest;
}
}  // namespace

// Reads are driven by demand: a read starts one Beast read and waits for whatever comes first, a
// control frame (reported by Beast's control callback while its read runs) or the message. A waiter
// that gives up leaves the Beast read running, so its message is kept for the next read.
class WebSocket::Impl {
 public:
  Impl(detail::Stream stream, std::size_t message_limit)
      : ws(std::move(stream)), strand(ws.get_executor()), wake(strand, asio::steady_timer::time_point::max()) {
    ws.read_message_max(message_limit);
    ws.auto_fragment(false);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const FrameKind frame_kind = kind == websocket::frame_type::ping   ? FrameKind::ping
                                   : kind == websocket::frame_type::pong ? FrameKind::pong
                                                                         : FrameKind::close;
      ready.push_back(Frame{frame_kind, std::string(payload)});
      wake.cancel();
    });
  }

  static asio::awaitable<std::expected<Frame, std::error_code>> read_frame(std::shared_ptr<Impl> self) {
    for (;;) {
      if (!self->ready.empty()) {
        Frame frame = std::move(self->ready.front());
        self->ready.pop_front();
        co_return frame;
      }
      if (self->failure) co_return std::unexpected(self->failure);
      if (!self->reading) start_read(self);
      self->wake.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake.async_wait(kTuple);
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
  }

  static void start_read(const std::shared_ptr<Impl>& self) {
    self->reading = true;
    self->ws.async_read(self->buffer, [self](beast::error_code ec, std::size_t) {
      self->reading = false;
      if (ec) {
        self->failure = ec;
      } else {
        self->ready.push_back(Frame{self->ws.got_text() ? FrameKind::text : FrameKind::binary,
                                    beast::buffers_to_string(self->buffer.data())});
        self->buffer.consume(self->buffer.size());
      }
      self->wake.cancel();
    });
  }

  static asio::awaitable<std::expected<void, std::error_code>> write(std::shared_ptr<Impl> self, std::string data,
                                                                     bool text) {
    self->ws.text(text);
    auto [ec, n] = co_await self->ws.async_write(asio::buffer(data), kTuple);
    co_return sent(ec);
  }

  // One gather write of frames built here, taking its turn with Beast's own writes and with writes
  // from outside the strand.
  static asio::awaitable<std::expected<void, std::error_code>> write_texts(std::shared_ptr<Impl> self,
                                                                           std::span<const TextPieces> messages) {
    FrameBatch batch;
    batch.build(messages);
    std::error_code failed;
    const auto written = self->ws.next_layer().write_now(batch.pieces, failed);
    if (failed) co_return sent(failed);
    if (!written.holding && written.bytes > 0) co_return sent({});  // all of it
    const auto rest = buffers_after(batch.pieces, written.bytes);
    if (written.holding) {
      auto [ec, n] = co_await self->ws.next_layer().async_write_held(rest, kTuple);
      co_return sent(ec);
    }
    auto [ec, n] = co_await self->ws.next_layer().async_write_some(rest, kTuple);
    co_return sent(ec);
  }

  // From any thread, with the turn held: no allocation here for a batch that goes out whole.
  void write_held(std::span<const TextPieces> messages, std::shared_ptr<void> owner) {
    thread_local FrameBatch batch;
    batch.build(messages);
    ws.next_layer().write_outside(batch.pieces, std::move(owner));
  }

  static asio::awaitable<std::expected<void, std::error_code>> send_ping(std::shared_ptr<Impl> self,
                                                                         std::string payload) {
    auto [ec] = co_await self->ws.async_ping(websocket::ping_data(payload.data(), payload.size()), kTuple);
    co_return sent(ec);
  }

  static asio::awaitable<std::expected<void, std::error_code>> send_close(std::shared_ptr<Impl> self, CloseCode code) {
    const auto reason = code == CloseCode::none ? websocket::close_reason() : websocket::close_reason(websocket::close_code::normal);
    auto [ec] = co_await self->ws.async_close(reason, kTuple);
    co_return sent(ec);
  }

  void close_socket() {
    beast::error_code ec;
    ws.next_layer().close(ec);
  }

  websocket::stream<detail::FrameStream> ws;
  asio::any_io_executor strand;  // the connection's strand; every member is used on it only
  asio::steady_timer wake;
  beast::flat_buffer buffer;
  std::deque<Frame> ready;
  bool reading = false;
  std::error_code failure;
};

asio::any_io_executor WebSocket::strand() const { return impl_->strand; }

asio::any_io_executor WebSocket::context() const { return async::context_of(impl_->strand); }

bool WebSocket::try_hold_writes() { return impl_->ws.next_layer().try_hold_outside(); }

void WebSocket::write_held(std::span<const TextPieces> messages) { impl_->write_held(messages, impl_); }

asio::awaitable<std::expected<Frame, std::error_code>> WebSocket::read() {
  co_return co_await async::on_strand(impl_->strand, Impl::read_frame(impl_));
}

asio::awaitable<std::expected<void, std::error_code>> WebSocket::send_text(std::string text) {
  co_return co_await async::on_strand(impl_->strand, Impl::write(impl_, std::move(text), true));
}

asio::awaitable<std::expected<void, std::error_code>> WebSocket::send_texts(std::span<const TextPieces> messages) {
  co_return co_await async::on_strand(impl_->strand, Impl::write_texts(impl_, messages));
}

asio::awaitable<std::expected<void, std::error_code>> WebSocket::send_binary(std::string bytes) {
  co_return co_await async::on_strand(impl_->strand, Impl::write(impl_, std::move(bytes), false));
}

asio::awaitable<std::expected<void, std::error_code>> WebSocket::ping(std::string payload) {
  co_return co_await async::on_strand(impl_->strand, Impl::send_ping(impl_, std::move(payload)));
}

asio::awaitable<std::expected<void, std::error_code>> WebSocket::close(CloseCode code) {
  co_return co_await async::on_strand(impl_->strand, Impl::send_close(impl_, code));
}

namespace detail {

asio::awaitable<void> run_websocket(Stream stream, const beast::http::request<beast::http::empty_body>& request,
                                    WebSocketUpgrade upgrade, Headers headers, Timings timings,
                                    ConnectionControl& control) {
  auto impl = std::make_shared<WebSocket::Impl>(std::move(stream), upgrade.message_limit);
  control.close_socket = [impl] { impl->close_socket(); };
  // A pending read holds the socket; closing it is what lets that read, and so the socket, end.
  struct CloseAtEnd {
    std::shared_ptr<WebSocket::Impl> impl;
    ~CloseAtEnd() { impl->close_socket(); }
  } close_at_end{impl};

  impl->ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& answer) {
    for (const auto& field : headers.fields()) answer.set(field.name, field.value);
  }));
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = timings.header_read;
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  impl->ws.set_option(timeout);
  // A socket's writes are whole batches of messages already: Nagle's wait for the peer's ACK of the
  // last part of one would only hold it back, by up to the peer's delayed ACK. Unix sockets have no
  // such wait, and refuse the option.
  beast::error_code no_delay_refused;
  impl->ws.next_layer().stream().socket().set_option(asio::ip::tcp::no_delay(true), no_delay_refused);
  if (auto [ec] = co_await impl->ws.async_accept(request, kTuple); ec) co_return;
  co_await upgrade.session(WebSocket(impl));
}

}  // namespace detail
}  // namespace base::http
