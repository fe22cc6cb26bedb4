/*
 * Makes a non-blocking recv and sorts its outcome into a count, no bytes yet, or an error, trying
 * again when a signal interrupts the call.
 */
#include "base/http/detail/read_waiting.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace base::http::detail {

std::optional<std::size_t> read_waiting(Socket& socket, boost::asio::mutable_buffer into,
                                        boost::system::error_code& ec) {
  ec.clear();
  for (;;) {
    const auto n = ::recv(socket.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    ec.assign(errno, boost::system::system_category());
    // The peer's end answers 0 too, so a caller must look at `ec` first.
    return 0;
  }
}

}  // namespace base::http::detail
