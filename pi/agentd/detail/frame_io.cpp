/*
 * Turns the bytes of the daemon's socket into JSON messages and sends frames as a header and a
 * body in one gathered write. For reading, FrameDecoder's wanted() gives the space to fill and
 * received() yields a message once it is whole; read_frame fills that space directly, FrameStream
 * by way of a buffer. For writing, write_now reports how much went, and write_all can go on from
 * that offset. split gives each direction its own descriptor.
 */
#include "pi/agentd/detail/frame_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/os_error.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

namespace {
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 64 * 1024;
}  // namespace

AgentdClient::WriteHalf::~WriteHalf() {
  boost::system::error_code ignored;
  // Closing this descriptor would not end the stream while the read side's duplicate is open;
  // shutdown acts on the connection itself.
  socket.shutdown(UnixSocket::shutdown_send, ignored);
}

namespace detail {

asio::awaitable<std::expected<nlohmann::json, FrameReadError>> read_frame(UnixSocket& socket) {
  FrameDecoder decoder;
  while (true) {
    const auto wanted = decoder.wanted();
    auto [error, count] = co_await asio::async_read(socket, asio::buffer(wanted.data(), wanted.size()), kAsTuple);
    // An end of stream in the middle of the wanted bytes counts as an early end too, so the
    // partial count is dropped.
    if (error == asio::error::eof || (!error && count == 0))
      co_return std::unexpected(FrameDecoder::early_eof());
    if (error && count < wanted.size())
      co_return std::unexpected(FrameReadError{FrameReadError::Kind::system, base::os_error_text(error)});
    auto step = decoder.received(count);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (*step) co_return std::move(**step);
  }
}

FrameStream::FrameStream(UnixSocket socket) : socket_(std::move(socket)), buffer_(kReadChunk) {}

asio::awaitable<std::expected<nlohmann::json, FrameReadError>> FrameStream::next() {
  while (true) {
    // Buffered bytes are used up before the next read. With 100 bytes there and the decoder
    // wanting 4, then 60, the message is returned with begin_ at 64, and the next call starts with
    // the other 36.
    while (begin_ < end_) {
      const auto into = decoder_.wanted();
      const std::size_t count = std::min(into.size(), end_ - begin_);
      std::memcpy(into.data(), buffer_.data() + begin_, count);
      begin_ += count;
      auto step = decoder_.received(count);
      if (!step) co_return std::unexpected(std::move(step.error()));
      if (*step) co_return std::move(**step);
    }
    begin_ = end_ = 0;
    auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer_), kAsTuple);
    if (error == asio::error::eof || (!error && count == 0)) co_return std::unexpected(FrameDecoder::early_eof());
    if (error) co_return std::unexpected(FrameReadError{FrameReadError::Kind::system, base::os_error_text(error)});
    end_ = count;
  }
}

namespace {

// The parts of a frame still to be written once `offset` bytes of it have gone.
std::array<asio::const_buffer, 2> parts_from(std::string_view header, std::string_view body, std::size_t offset) {
  // With a 4-byte header, a 10-byte body and offset 6, in_header is 4 and in_body 2: the header
  // part is empty and the body goes on from its third byte.
  const std::size_t in_header = std::min(offset, header.size());
  const std::size_t in_body = std::min(offset - in_header, body.size());
  return {asio::buffer(header.substr(in_header)), asio::buffer(body.substr(in_body))};
}

}  // namespace

std::expected<std::size_t, std::error_code> write_now(UnixSocket& socket, std::string_view header, std::string_view body) {
  boost::system::error_code error;
  const std::size_t written = socket.write_some(parts_from(header, body, 0), error);
  // A full socket is no failure: 0 bytes went, which is also a valid offset for write_all.
  if (error == asio::error::would_block || error == asio::error::try_again) return 0;
  if (error) return std::unexpected(std::error_code(error.value(), std::system_category()));
  return written;
}

asio::awaitable<std::expected<void, std::error_code>> write_all(UnixSocket& socket, std::string_view header,
                                                                std::string_view body, std::size_t offset) {
  auto [error, written] = co_await asio::async_write(socket, parts_from(header, body, offset), kAsTuple);
  if (error) co_return std::unexpected(std::error_code(error.value(), std::system_category()));
  co_return std::expected<void, std::error_code>{};
}

std::pair<UnixSocket, std::unique_ptr<AgentdClient::WriteHalf>> split(base::fs::UniqueFd socket,
                                                                     const asio::any_io_executor& executor) {
  // Duplicated before release() empties `socket`. The copy is numbered 3 or higher, clear of the
  // standard streams, and closes on exec.
  const int writer = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3);
  UnixSocket read_side(executor, asio::local::stream_protocol(), socket.release());
  UnixSocket write_side(executor, asio::local::stream_protocol(), writer);
  boost::system::error_code ignored;
  write_side.non_blocking(true, ignored);
  return {std::move(read_side), std::make_unique<AgentdClient::WriteHalf>(std::move(write_side))};
}

}  // namespace detail
}  // namespace pi::agentd
