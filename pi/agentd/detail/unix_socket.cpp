/*
 * Carries the daemon's frames over a Unix stream socket in Boost.Asio coroutines. A connection
 * starts in connect_unix as a bare descriptor, and split turns it into a read side and a write
 * side that share one kernel socket. read_frame lets a FrameDecoder say how many bytes to read
 * next, while write_all sends a header and a body that are already encoded. peer_credentials and
 * nothing_answers tell a caller who is at the other end and why connecting failed.
 */
#include "pi/agentd/detail/unix_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "base/os_error.hpp"
#include "pi/agentd/frame.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

namespace {
constexpr std::size_t kLongestSocketAddress = 103;
// Completions arrive as a tuple that holds the error code, so a failed operation does not throw
// out of the coroutine.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// The read side holds another descriptor of the same connection, so closing this one alone would
// not end the stream.
AgentdClient::WriteHalf::~WriteHalf() {
  boost::system::error_code ignored;
  socket.shutdown(UnixSocket::shutdown_send, ignored);
}

namespace client {

asio::awaitable<std::expected<nlohmann::json, FrameIoError>> read_frame(UnixSocket& socket) {
  // A new decoder for each message loses nothing, because only the bytes of wanted() are read and
  // none of the next message.
  FrameDecoder decoder;
  while (true) {
    const auto wanted = decoder.wanted();
    auto [error, count] = co_await asio::async_read(socket, asio::buffer(wanted.data(), wanted.size()), kAsTuple);
    if (error == asio::error::eof || (!error && count == 0))
      co_return std::unexpected(FrameIoError{FrameIoError::Kind::early_eof, FrameDecoder::early_eof().message});
    if (error && count < wanted.size())
      co_return std::unexpected(FrameIoError{FrameIoError::Kind::system, base::os_error_text(error)});
    auto step = decoder.received(count);
    if (!step) {
      const auto kind = step.error().kind == FrameReadError::Kind::early_eof ? FrameIoError::Kind::early_eof
                                                                             : FrameIoError::Kind::invalid_data;
      co_return std::unexpected(FrameIoError{kind, step.error().message});
    }
    if (*step) co_return std::move(**step);
  }
}

asio::awaitable<std::error_code> write_all(UnixSocket& socket, std::string_view header, std::string_view body) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(header.data(), header.size()), kAsTuple);
  if (!error) std::tie(error, written) = co_await asio::async_write(socket, asio::buffer(body.data(), body.size()), kAsTuple);
  co_return std::error_code(error.value(), std::system_category());
}

std::pair<UnixSocket, std::unique_ptr<AgentdClient::WriteHalf>> split(base::process::UniqueFd socket,
                                                                     const asio::any_io_executor& executor) {
  // The duplicate has to be made before release() empties socket. It gets the lowest free number
  // from 3 up and is closed on exec.
  const int writer = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3);
  UnixSocket read_side(executor, asio::local::stream_protocol(), socket.release());
  UnixSocket write_side(executor, asio::local::stream_protocol(), writer);
  return {std::move(read_side), std::make_unique<AgentdClient::WriteHalf>(std::move(write_side))};
}

asio::awaitable<std::expected<base::process::UniqueFd, std::error_code>> connect_unix(const std::filesystem::path& path) {
  // Asio's endpoint constructor throws for a path that does not fit, so the length is tested
  // first: 103 bytes pass, 104 fail.
  if (path.native().size() > kLongestSocketAddress)
    co_return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  UnixSocket socket(co_await asio::this_coro::executor);
  auto [error] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(path.native()), kAsTuple);
  if (error) co_return std::unexpected(std::error_code(error.value(), std::system_category()));
  co_return base::process::UniqueFd(socket.release());
}

bool nothing_answers(const std::error_code& error) {
  // Other failures, such as a denied permission or the overlong path of connect_unix, give false.
  return error == std::errc::no_such_file_or_directory || error == std::errc::connection_refused;
}

std::optional<PeerCredentials> peer_credentials(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid};
}

}  // namespace client
}  // namespace pi::agentd
