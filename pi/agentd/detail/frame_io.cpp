#include "pi/agentd/detail/frame_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "base/os_error.hpp"
#include "pi/agentd/frame.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

namespace {
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

AgentdClient::WriteHalf::~WriteHalf() {
  boost::system::error_code ignored;
  socket.shutdown(UnixSocket::shutdown_send, ignored);
}

namespace detail {

asio::awaitable<std::expected<nlohmann::json, FrameReadError>> read_frame(UnixSocket& socket) {
  FrameDecoder decoder;
  while (true) {
    const auto wanted = decoder.wanted();
    auto [error, count] = co_await asio::async_read(socket, asio::buffer(wanted.data(), wanted.size()), kAsTuple);
    if (error == asio::error::eof || (!error && count == 0))
      co_return std::unexpected(FrameDecoder::early_eof());
    if (error && count < wanted.size())
      co_return std::unexpected(FrameReadError{FrameReadError::Kind::system, base::os_error_text(error)});
    auto step = decoder.received(count);
    if (!step) co_return std::unexpected(std::move(step.error()));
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
  const int writer = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, 3);
  UnixSocket read_side(executor, asio::local::stream_protocol(), socket.release());
  UnixSocket write_side(executor, asio::local::stream_protocol(), writer);
  return {std::move(read_side), std::make_unique<AgentdClient::WriteHalf>(std::move(write_side))};
}

}  // namespace detail
}  // namespace pi::agentd
