#include "base/http/detail/streamed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

#include "base/http/detail/read_waiting.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace base::http::detail {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

class ChunkWriter final : public BodyWriter {
 public:
  ChunkWriter(Stream& stream, const Timings& timings) : stream_(stream), timings_(timings) {}

  asio::awaitable<bool> write(std::string_view bytes) override {
    if (failed_) co_return false;
    if (bytes.empty()) co_return true;  // an empty chunk would end the body
    stream_.expires_after(timings_.write);
    // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
    const auto chunk = bhttp::make_chunk(asio::buffer(bytes.data(), bytes.size()));
    auto [ec, n] = co_await asio::async_write(stream_, chunk, kTuple);
    stream_.expires_never();
    failed_ = static_cast<bool>(ec);
    co_return !failed_;
  }

  bool failed() const { return failed_; }

 private:
  Stream& stream_;
  const Timings& timings_;
  bool failed_ = false;
};

// Ends when the client has closed its side (or the socket fails, or the wait is cancelled). Bytes the
// client sends meanwhile are read and dropped: no further request is served on this connection.
asio::awaitable<void> client_gone(Stream& stream) {
  auto& socket = stream.socket();
  std::array<char, 1024> sink;
  for (;;) {
    auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read, kTuple);
    if (ec) co_return;
    beast::error_code read_ec;
    const auto n = read_waiting(socket, asio::buffer(sink), read_ec);
    if (!n) continue;  // a readiness whose bytes were already read
    if (read_ec || *n == 0) co_return;
  }
}

bool valid_field_text(std::string_view text) {
  return !text.empty() && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

asio::awaitable<void> write_streamed(Stream& stream, Method method, unsigned version, Response response,
                                     const Timings& timings, ConnectionControl& control) {
  bhttp::response<bhttp::empty_body> header;
  header.version(version);
  header.result(response.status);
  for (const auto& field : response.headers.fields())
    if (valid_field_text(field.name) && field.value.find_first_of("\r\n") == std::string::npos)
      header.insert(field.name, field.value);
  header.keep_alive(false);
  header.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(header);
  stream.expires_after(timings.write);
  if (auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple); ec || method == Method::head)
    co_return;
  stream.expires_never();

  ChunkWriter writer(stream, timings);
  control.idle = true;
  control.cancel_wait = [&stream] { stream.socket().cancel(); };
  {
    using namespace asio::experimental::awaitable_operators;
    try {
      co_await (response.streamed(writer) || client_gone(stream));
    } catch (const std::exception&) {
      // The body's coroutine failed or was cancelled by an abort; the connection closes either way.
    }
  }
  control.cancel_wait = nullptr;
  control.idle = false;
  if (writer.failed()) co_return;
  stream.expires_after(timings.write);
  const auto last = bhttp::make_chunk_last();
  co_await asio::async_write(stream, last, kTuple);
}

}  // namespace base::http::detail
