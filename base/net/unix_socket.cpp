/*
 * Connects a Unix stream socket without blocking the thread and gives the caller the bare
 * descriptor.
 */
#include "base/net/unix_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace base::net {

asio::awaitable<std::expected<base::fs::UniqueFd, std::error_code>> connect_unix(const std::filesystem::path& path) {
  // 103 bytes pass and 104 fail; checked first because asio's endpoint constructor throws on a
  // path too long for the socket address.
  if (path.native().size() > kLongestSocketPath)
    co_return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  UnixSocket socket(co_await asio::this_coro::executor);
  auto [error] =
      co_await socket.async_connect(asio::local::stream_protocol::endpoint(path.native()), asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(std::error_code(error.value(), std::system_category()));
  // release() stops the asio socket from closing the descriptor on return; the UniqueFd owns it
  // from here.
  co_return base::fs::UniqueFd(socket.release());
}

bool nothing_answers(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::connection_refused;
}

}  // namespace base::net
