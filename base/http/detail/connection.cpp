#include "base/http/detail/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "base/http/detail/read_waiting.hpp"
#include "base/http/detail/streamed.hpp"
#include "base/http/detail/upgrade.hpp"
#include "base/log.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace base::http::detail {

namespace {

// The whole head of a request: request line, fields and the blank line.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using HeaderParser = bhttp::request_parser<bhttp::empty_body>;

enum class Waited { readable, timed_out, failed };

// Waits until the socket has bytes (or its end) or the deadline passes, without the stream's own timer:
// that one closes the socket when it fires. The bytes stay in the socket until the caller reads them.
asio::awaitable<Waited> wait_readable(Stream& stream, std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(stream.get_executor(), deadline);
  auto [order, wait_ec, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          stream.socket().async_wait(asio::socket_base::wait_read, asio::deferred), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] != 0) co_return Waited::timed_out;
  co_return wait_ec ? Waited::failed : Waited::readable;
}

// Reads the body of the request whose header `header` holds, once the router asks for it: whole, or
// piece by piece for a route that reads its own.
class ParserBody final : public BodyReader {
 public:
  ParserBody(Stream& stream, beast::flat_buffer& buffer, HeaderParser& header, const Timings& timings)
      : stream_(stream), buffer_(buffer), header_(header), timings_(timings) {}

  asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) override {
    if (header_.is_done()) {
      consumed_ = true;
      co_return std::string();
    }
    if (const auto length = header_.content_length(); length && *length > limit)
      co_return std::unexpected(BodyError::too_large);
    if (!co_await allow_continue()) co_return std::unexpected(BodyError::unreadable);
    header_moved_ = true;
    bhttp::request_parser<bhttp::string_body> parser(std::move(header_));
    parser.body_limit(limit);
    stream_.expires_after(timings_.body_read);
    auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, parser, kTuple);
    if (ec == bhttp::error::body_limit) co_return std::unexpected(BodyError::too_large);
    if (ec) co_return std::unexpected(BodyError::unreadable);
    consumed_ = true;
    co_return std::move(parser.release().body());
  }

  asio::awaitable<std::expected<std::string, BodyError>> read_piece(
      std::size_t most, std::optional<std::chrono::steady_clock::time_point> deadline) override {
    if (consumed_) co_return std::string();
    if (!pieces_) {
      if (header_.is_done()) {
        consumed_ = true;
        co_return std::string();
      }
      if (!co_await allow_continue()) co_return std::unexpected(BodyError::unreadable);
      header_moved_ = true;
      pieces_.emplace(std::move(header_));
      pieces_->body_limit(boost::none);
    }
    std::string piece(std::max<std::size_t>(most, 1), '\0');
    while (!pieces_->is_done()) {
      // Waited for apart from the read: the stream's own timer would close the socket, and the route
      // still has to answer.
      if (deadline && buffer_.size() == 0 && co_await wait_readable(stream_, *deadline) == Waited::timed_out)
        co_return std::unexpected(BodyError::deadline_passed);
      auto& body = pieces_->get().body();
      body.data = piece.data();
      body.size = piece.size();
      stream_.expires_after(timings_.body_read);
      auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, *pieces_, kTuple);
      if (ec && ec != bhttp::error::need_buffer) co_return std::unexpected(BodyError::unreadable);
      const std::size_t filled = piece.size() - pieces_->get().body().size;
      if (filled > 0) {
        piece.resize(filled);
        co_return piece;
      }
    }
    consumed_ = true;
    co_return std::string();
  }

  // The whole request is off the connection, so the next one can be read.
  bool consumed() const { return consumed_; }
  bool header_moved() const { return header_moved_; }

 private:
  // Tells a client that waits for it ("Expect: 100-continue") to send the body.
  asio::awaitable<bool> allow_continue() {
    if (!bhttp::token_list(header_.get()[bhttp::field::expect]).exists("100-continue")) co_return true;
    bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, header_.get().version()};
    stream_.expires_after(timings_.write);
    auto [ec, n] = co_await bhttp::async_write(stream_, proceed, kTuple);
    co_return !ec;
  }

  Stream& stream_;
  beast::flat_buffer& buffer_;
  HeaderParser& header_;
  const Timings& timings_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> pieces_;
  bool consumed_ = false;
  bool header_moved_ = false;
};

// Failures of the peer or of time, which get no answer; anything else is a malformed request.
bool peer_gone(const beast::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

bool valid_field_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Request to_request(const bhttp::request<bhttp::empty_body>& message, const Peer& peer) {
  Request request;
  request.method_name = std::string(message.method_string());
  request.method = method_from_name(request.method_name);
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  request.peer = peer;
  return request;
}

asio::awaitable<bool> write_response(Stream& stream, Method method, unsigned version, Response response, bool keep_alive,
                                     const Timings& timings) {
  bhttp::response<bhttp::string_body> message;
  message.version(version);
  message.result(response.status);
  bool fields_valid = true;
  for (const auto& field : response.headers.fields()) {
    fields_valid = fields_valid && !field.name.empty() && valid_field_text(field.name) && valid_field_text(field.value);
    if (fields_valid) message.insert(field.name, field.value);
  }
  if (!fields_valid) {
    // A handler put a line break into a header; writing it would let a value add headers of its own.
    base::log::get("http")->error("answer refused: a handler gave a header field that is not valid header text");
    message = {};
    message.version(version);
    message.result(500);
  } else {
    message.body() = std::move(response.body);
  }
  message.keep_alive(keep_alive);
  message.prepare_payload();
  stream.expires_after(timings.write);
  if (method == Method::head) {
    bhttp::response_serializer<bhttp::string_body> serializer(message);
    auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
    co_return !ec;
  }
  auto [ec, n] = co_await bhttp::async_write(stream, message, kTuple);
  co_return !ec;
}

// Closes after an answer given while the request was not read to its end: the rest is read and
// dropped for a while, so the client is not reset before it has read the answer.
asio::awaitable<void> close_lingering(Stream& stream, const Timings& timings) {
  beast::error_code ec;
  stream.socket().shutdown(asio::socket_base::shutdown_send, ec);
  stream.expires_after(timings.linger);
  std::array<char, 4096> sink;
  for (;;) {
    auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (read_ec) break;
  }
}

asio::awaitable<void> refuse_malformed(Stream& stream, const beast::error_code& ec, const Timings& timings) {
  // The error's text names what was wrong (for example a header over the limit), never the bytes.
  base::log::get("http")->debug("malformed request: {}", ec.message());
  bhttp::response<bhttp::string_body> message{bhttp::status::bad_request, 11};
  message.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  message.body() = "bad request";
  message.keep_alive(false);
  message.prepare_payload();
  stream.expires_after(timings.write);
  auto [write_ec, n] = co_await bhttp::async_write(stream, message, kTuple);
  if (!write_ec) co_await close_lingering(stream, timings);
}

// Reads a request's header. Beast applies its header limit to each stretch it has not parsed yet, so a
// head that arrives in pieces could grow past the limit: the limit is counted here over the whole head.
// A request whose last transfer coding is not "chunked" has a body whose end nobody can tell, so it is
// refused as malformed rather than read as empty (RFC 9112, section 6.3).
asio::awaitable<beast::error_code> read_header(Stream& stream, beast::flat_buffer& buffer, HeaderParser& header) {
  // The parser's limit stays the same throughout: it remembers how far it has searched for the head's
  // end against it.
  header.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  std::size_t used = 0;
  // What is buffered is parsed before anything else runs on the strand: a connection whose whole header
  // has come is then inside its request, never one that may be dropped for room.
  if (buffer.size() > 0) {
    beast::error_code ec;
    used = header.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec && ec != bhttp::error::need_more) co_return ec;
  }
  while (!header.is_header_done()) {
    auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, header, kTuple);
    if (ec) co_return ec;
    used += n;
  }
  if (used > kHeaderLimit) co_return bhttp::error::header_limit;
  if (header.get().count(bhttp::field::transfer_encoding) > 0 && !header.chunked())
    co_return bhttp::error::bad_transfer_encoding;
  co_return beast::error_code{};
}

// Clears the connection's handles when its coroutine ends, however it ends.
struct ControlReset {
  ConnectionControl& control;
  ~ControlReset() {
    control.cancel_wait = nullptr;
    control.close_socket = nullptr;
    control.bytes_waiting = nullptr;
  }
};

}  // namespace

asio::awaitable<void> serve_connection(Socket socket, Peer peer, std::shared_ptr<const Router> router, Timings timings,
                                       std::shared_ptr<ConnectionControl> control,
                                       std::shared_ptr<ConnectionSet> set) {
  Stream stream(std::move(socket));
  ControlReset reset{*control};
  control->cancel_wait = [&stream] { stream.cancel(); };
  control->close_socket = [&stream] {
    beast::error_code ec;
    stream.socket().close(ec);
  };
  control->bytes_waiting = [&stream] {
    beast::error_code ec;
    return stream.socket().available(ec) > 0;
  };
  beast::flat_buffer buffer;
  // A connection that never sends a byte only holds a descriptor, so it gets a short wait.
  auto wait_for_request = timings.first_byte;
  for (;;) {
    control->awaiting_header = true;
    if (buffer.size() == 0) {
      if (set->stopping()) break;
      control->idle = true;
      const auto waited = co_await wait_readable(stream, std::chrono::steady_clock::now() + wait_for_request);
      control->idle = false;
      if (waited != Waited::readable) break;  // idle too long, the peer left, or the server stops
      // Read here and parsed in read_header without a wait between: until then the bytes are in the
      // socket, where ConnectionSet sees them, so a connection sending its request is never dropped as
      // one that sends nothing.
      beast::error_code ec;
      const auto n = read_waiting(stream.socket(), buffer.prepare(kReadChunk), ec);
      if (!n) continue;  // a readiness whose bytes were already read: wait again
      if (ec || *n == 0) break;
      buffer.commit(*n);
    }
    wait_for_request = timings.keep_alive_idle;

    HeaderParser header;
    header.body_limit(boost::none);  // the router applies its own limit once it knows the route
    stream.expires_after(timings.header_read);
    if (const auto ec = co_await read_header(stream, buffer, header); ec) {
      if (!peer_gone(ec)) co_await refuse_malformed(stream, ec, timings);
      break;
    }
    control->awaiting_header = false;

    const auto method = method_from_name(header.get().method_string());
    const unsigned version = header.get().version();
    const bool wants_keep_alive = header.get().keep_alive();
    Request request = to_request(header.get(), peer);
    ParserBody body(stream, buffer, header, timings);
    std::optional<Response> answered;
    try {
      answered = co_await router->dispatch(request, body);
    } catch (const std::exception&) {
      // Left empty: an abort of the server unwinds handlers by exceptions as well.
    }
    if (!answered) {
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
      base::log::get("http")->error("request handler failed with an exception");
    }
    Response response = answered ? std::move(*answered) : empty_response(500);

    if (response.upgrade && body.consumed() && !body.header_moved()) {
      if (!set->open_session(*control)) {
        base::log::get("http")->debug("upgrade refused: too many WebSocket sessions are open");
        (void)co_await write_response(stream, method, version, text_response(503, std::string(kTooManySessionsText)),
                                      false, timings);
        break;
      }
      stream.expires_never();
      control->cancel_wait = nullptr;
      control->bytes_waiting = nullptr;
      co_await run_websocket(std::move(stream), header.get(), std::move(*response.upgrade),
                             std::move(response.headers), timings, *control);
      co_return;
    }
    if (response.upgrade) response = empty_response(500);
    if (response.streamed) {
      co_await write_streamed(stream, method, version, std::move(response), timings, *control);
      break;
    }

    const bool keep_alive = wants_keep_alive && body.consumed() && !set->stopping();
    if (!co_await write_response(stream, method, version, std::move(response), keep_alive, timings)) break;
    if (!keep_alive) {
      if (!body.consumed()) co_await close_lingering(stream, timings);
      break;
    }
  }
  beast::error_code ec;
  stream.socket().shutdown(asio::socket_base::shutdown_both, ec);
  stream.socket().close(ec);
}

}  // namespace base::http::detail
