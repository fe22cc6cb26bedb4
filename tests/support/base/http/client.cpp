/*
 * Makes blocking Asio and Beast calls on the caller's thread and turns failed connects, writes and
 * reads into error strings. The io_context of a client is never run; it exists because a socket
 * needs one. An HTTP connection keeps one read buffer across calls, so bytes that arrive beyond
 * one answer, or that read_until has looked at, are the first bytes the next reading method sees.
 * The WebSocket client instead queues frames: control frames enter through a callback during a
 * Beast read, messages after it, and read hands them out one by one.
 */
#include "tests/support/base/http/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <deque>
#include <optional>
#include <utility>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace test_support::http {

namespace {

constexpr int kReadTimeoutSeconds = 10;

void limit_reads(int fd) {
  timeval timeout{kReadTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// A connected stream socket of either kind.
using Socket = asio::generic::stream_protocol::socket;

// The socket stays bound to `context`, which must outlive it. It is opened as a TCP socket and
// then moved into the generic type, so the code that uses a connection need not know which kind it
// is.
std::expected<Socket, std::string> connect_tcp(asio::io_context& context, std::uint16_t port) {
  asio::ip::tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return std::unexpected("connect: " + ec.message());
  limit_reads(socket.native_handle());
  return Socket(std::move(socket));
}

// Fields are added one at a time rather than merged by name, so two Set-Cookie lines lead to two
// calls of add.
Answer to_answer(const bhttp::response<bhttp::string_body>& message) {
  Answer answer;
  answer.status = static_cast<int>(message.result_int());
  for (const auto& field : message) answer.headers.add(std::string(field.name_string()), std::string(field.value()));
  answer.body = message.body();
  return answer;
}

}  // namespace

// The context is declared first and so destroyed last, after the socket that refers to it. The
// socket is optional because it can only be made once the context exists. The buffer holds bytes
// taken from the socket that no reader has used up yet.
struct Connection::Impl {
  asio::io_context context;
  std::optional<Socket> socket;
  beast::flat_buffer buffer;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
// Defined here, as are the moves, because destroying the unique_ptr needs the complete Impl. A
// moved-from connection has a null impl_, and its methods must not be called.
Connection::~Connection() = default;

std::expected<Connection, std::string> Connection::tcp(std::uint16_t port) {
  // The context gets its place on the heap before the socket is connected, so the socket's
  // reference to it stays good when the Connection is moved.
  auto impl = std::make_unique<Impl>();
  auto socket = connect_tcp(impl->context, port);
  if (!socket) return std::unexpected(socket.error());
  impl->socket.emplace(std::move(*socket));
  return Connection(std::move(impl));
}

std::expected<Connection, std::string> Connection::unix_socket(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  asio::local::stream_protocol::socket socket(impl->context);
  boost::system::error_code ec;
  // A path longer than a Unix socket address can hold (107 bytes on Linux) throws from the
  // endpoint's constructor; other failures to connect come back through ec.
  socket.connect(asio::local::stream_protocol::endpoint(path.native()), ec);
  if (ec) return std::unexpected("connect: " + ec.message());
  limit_reads(socket.native_handle());
  impl->socket.emplace(std::move(socket));
  return Connection(std::move(impl));
}

std::expected<Answer, std::string> Connection::request(std::string_view method, std::string_view target,
                                                       const std::vector<base::http::HeaderField>& headers,
                                                       std::string body) {
  bhttp::request<bhttp::string_body> message;
  message.method_string(method);
  message.target(target);
  message.version(11);
  message.set(bhttp::field::host, "127.0.0.1");
  // insert adds a field beside those of the same name, so a repeated name in `headers` is sent
  // repeatedly, and a Host given by the caller goes out in addition to the one set above.
  for (const auto& field : headers) message.insert(field.name, field.value);
  // Must be worked out before the body is moved away. An empty POST or PUT still announces its
  // length, as "Content-Length: 0", while an empty GET carries no length and leaves framing
  // headers given by the caller untouched.
  const bool has_body = !body.empty() || method == "POST" || method == "PUT";
  message.body() = std::move(body);
  if (has_body) message.prepare_payload();
  boost::system::error_code ec;
  bhttp::write(*impl_->socket, message, ec);
  if (ec) return std::unexpected("write: " + ec.message());
  return read_answer(method == "HEAD");
}

// Parses exactly one answer, starting with what the buffer already holds and leaving what follows
// it there, so pipelined answers are read by calling this again. An interim 1xx answer counts as
// one of its own.
std::expected<Answer, std::string> Connection::read_answer(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  // Without this, Beast refuses a body above its default limit for responses.
  parser.body_limit(boost::none);
  // An answer to HEAD may give a content-length without sending a body; unless told to skip it,
  // the parser would wait for bytes that never come.
  if (head) parser.skip(true);
  boost::system::error_code ec;
  bhttp::read(*impl_->socket, impl_->buffer, parser, ec);
  if (ec) return std::unexpected("read: " + ec.message());
  return to_answer(parser.get());
}

// The bytes go out exactly as given, with no framing or checks. A write error is not reported, so
// a caller has to judge by what it reads afterwards.
void Connection::send_raw(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(*impl_->socket, asio::buffer(bytes), ec);
}

bool Connection::read_until(std::string_view text) {
  std::array<char, 4096> chunk;
  // The whole buffer is searched on each round, so a text split over two reads is found: "200 O"
  // followed by "K" matches "200 OK". Nothing is consumed, and text that is already buffered
  // returns true without touching the socket.
  while (beast::buffers_to_string(impl_->buffer.data()).find(text) == std::string::npos) {
    boost::system::error_code ec;
    const auto n = impl_->socket->read_some(asio::buffer(chunk), ec);
    if (ec) return false;
    impl_->buffer.commit(asio::buffer_copy(impl_->buffer.prepare(n), asio::buffer(chunk.data(), n)));
  }
  return true;
}

// Starts with the bytes left over from earlier reads, which came before anything still in the
// socket. Any read error ends the loop, not just the end of the stream, so after a reset the
// result is what had arrived until then.
std::string Connection::read_to_end() {
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  impl_->buffer.clear();
  boost::system::error_code ec;
  std::array<char, 4096> chunk;
  for (;;) {
    const auto n = impl_->socket->read_some(asio::buffer(chunk), ec);
    if (ec) return text;
    text.append(chunk.data(), n);
  }
}

bool Connection::closed_by_server() {
  // Bytes not yet read count as a connection still in use, even if the server has closed its end
  // behind them.
  if (impl_->buffer.size() != 0) return false;
  std::array<char, 1> byte;
  boost::system::error_code ec;
  // A byte that arrives here is taken off the stream and not kept in the buffer, so this check
  // belongs at the end of an exchange.
  impl_->socket->read_some(asio::buffer(byte), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

std::expected<Answer, std::string> fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                         const std::vector<base::http::HeaderField>& headers, std::string body) {
  auto connection = Connection::tcp(port);
  if (!connection) return std::unexpected(connection.error());
  return connection->request(method, target, headers, std::move(body));
}

// The control callback holds a raw pointer to `control`, which stays valid when the client is
// moved because the Impl itself does not move. Despite its name the queue also takes messages, so
// that read has a single place to hand frames out from.
struct WsClient::Impl {
  asio::io_context context;
  std::optional<websocket::stream<Socket>> ws;
  beast::flat_buffer buffer;
  std::deque<WsFrame> control;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;
WsClient::~WsClient() = default;

std::expected<WsClient, std::string> WsClient::connect(std::uint16_t port, std::string_view target,
                                                      const std::vector<base::http::HeaderField>& headers) {
  auto impl = std::make_unique<Impl>();
  auto socket = connect_tcp(impl->context, port);
  if (!socket) return std::unexpected(socket.error());
  impl->ws.emplace(std::move(*socket));
  auto* control = &impl->control;
  // Beast calls this from inside a read, and the payload is valid only during the call, so it is
  // copied. For a close frame the payload is the reason text; the code is kept by the stream and
  // found with close_code.
  impl->ws->control_callback([control](websocket::frame_type kind, beast::string_view payload) {
    const auto frame_kind = kind == websocket::frame_type::ping   ? WsFrameKind::ping
                            : kind == websocket::frame_type::pong ? WsFrameKind::pong
                                                                  : WsFrameKind::close;
    control->push_back({frame_kind, std::string(payload)});
  });
  // Has to be set before the handshake, which applies it to the upgrade request after filling in
  // the standard fields. Here set replaces, unlike the insert in Connection::request: a Host in
  // `headers` takes the place of the default, and of a repeated name the last value wins.
  impl->ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& field : headers) request.set(field.name, field.value);
  }));
  websocket::response_type answer;
  boost::system::error_code ec;
  impl->ws->handshake(answer, "127.0.0.1", target, ec);
  // Beast fills in the answer even when the server declines, so a refusal with 403 reads
  // "handshake: status 403: " and then Beast's own message.
  if (ec) return std::unexpected("handshake: status " + std::to_string(answer.result_int()) + ": " + ec.message());
  return WsClient(std::move(impl));
}

namespace {
std::expected<void, std::string> outcome(const boost::system::error_code& ec, std::string_view what) {
  if (ec) return std::unexpected(std::string(what) + ": " + ec.message());
  return {};
}
}  // namespace

std::expected<void, std::string> WsClient::send_text(std::string_view text) {
  boost::system::error_code ec;
  // The message type is a setting that stays on the stream, so each send sets it again; otherwise
  // a text sent after send_binary would go out as binary.
  impl_->ws->text(true);
  impl_->ws->write(asio::buffer(text), ec);
  return outcome(ec, "write");
}

std::expected<void, std::string> WsClient::send_binary(std::string_view bytes) {
  boost::system::error_code ec;
  impl_->ws->binary(true);
  impl_->ws->write(asio::buffer(bytes), ec);
  return outcome(ec, "write");
}

std::expected<void, std::string> WsClient::ping(std::string_view payload) {
  boost::system::error_code ec;
  // A control frame carries at most 125 bytes, and a longer payload throws when ping_data is
  // built. The same holds for pong.
  impl_->ws->ping(websocket::ping_data(payload.data(), payload.size()), ec);
  return outcome(ec, "ping");
}

std::expected<void, std::string> WsClient::pong(std::string_view payload) {
  boost::system::error_code ec;
  impl_->ws->pong(websocket::ping_data(payload.data(), payload.size()), ec);
  return outcome(ec, "pong");
}

std::expected<void, std::string> WsClient::close() {
  boost::system::error_code ec;
  // Beast sends the close frame and then reads until the server's arrives, dropping messages that
  // come in between, so a test must read those it wants first.
  impl_->ws->close(websocket::close_code::normal, ec);
  return outcome(ec, "close");
}

std::uint16_t WsClient::close_code() const { return impl_->ws->reason().code; }

std::expected<WsFrame, std::string> WsClient::read() {
  // Control frames that came in during an earlier read go first; a read that meets only control frames
  // keeps going inside Beast, so it is given a deadline by the socket's read time-out.
  if (impl_->control.empty()) {
    boost::system::error_code ec;
    // May queue several frames: if a ping comes before the text "hi", the callback queues the
    // ping, the message is pushed behind it, and two calls of read return them in that order. A
    // close frame makes this read fail, but the callback has queued it by then, so the frame is
    // returned first and the error shows on a later call.
    impl_->ws->read(impl_->buffer, ec);
    if (!ec) {
      impl_->control.push_back({impl_->ws->got_text() ? WsFrameKind::text : WsFrameKind::binary,
                                beast::buffers_to_string(impl_->buffer.data())});
      // Beast appends to the buffer, so without this the next message would begin with the bytes
      // of this one.
      impl_->buffer.consume(impl_->buffer.size());
    } else if (impl_->control.empty()) {
      return std::unexpected("read: " + ec.message());
    }
  }
  auto frame = std::move(impl_->control.front());
  impl_->control.pop_front();
  return frame;
}

}  // namespace test_support::http
