/*
 * Makes listening stream sockets: the bind functions fill a socket address and pass it to one
 * shared helper, which creates, configures, binds and listens in that order. A failing step ends
 * the attempt with its system error code.
 */
#include "base/http/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

// The header compares the family with a literal 1, so is_unix() depends on this equality.
static_assert(AF_UNIX == 1);

namespace base::http {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<base::fs::UniqueFd, std::error_code> listen_on(int family, const sockaddr* address, socklen_t size,
                                                                  bool owner_only) {
  base::fs::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The error code is built from errno before fd is destroyed, so cleanup cannot overwrite it.
  if (!fd) return std::unexpected(last_error());
  if (family != AF_UNIX) {
    const int on = 1;
    // Set before bind, where it takes effect: it lets a restarted server take its port while old
    // connections linger in TIME_WAIT.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(last_error());
  }
  // The socket file takes the socket's mode when bind creates it, so it is never open to others.
  if (owner_only && ::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
  if (::bind(fd.get(), address, size) != 0) return std::unexpected(last_error());
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(last_error());
  return fd;
}

}  // namespace

std::expected<Listener, std::error_code> Listener::bind_tcp(std::string_view address, std::uint16_t port) {
  // inet_pton needs a terminated string, which a string_view does not promise. It takes numeric
  // addresses only, so "localhost" ends in invalid_argument.
  const std::string text(address);
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
             ::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto fd = listen_on(storage.ss_family, reinterpret_cast<sockaddr*>(&storage), size, false);
  if (!fd) return std::unexpected(fd.error());
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  // Asks the system for the port, since a request for port 0 leaves the choice to bind. The answer
  // is in network byte order, hence ntohs below.
  if (::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0)
    return std::unexpected(last_error());
  const auto bound_port = bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                     : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port;
  return Listener(std::move(*fd), storage.ss_family, ntohs(bound_port));
}

std::optional<boost::asio::ip::tcp::endpoint> Listener::local_endpoint() const {
  if (is_unix()) return std::nullopt;
  boost::asio::ip::tcp::endpoint endpoint;
  socklen_t size = static_cast<socklen_t>(endpoint.capacity());
  if (::getsockname(fd_.get(), endpoint.data(), &size) != 0) return std::nullopt;
  endpoint.resize(size);
  return endpoint;
}

std::expected<Listener, std::error_code> Listener::bind_unix(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equal length is refused too: one byte must stay for the terminating zero, which the zeroed
  // struct supplies. Where sun_path holds 108 bytes, as on Linux, the longest path is 107.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, text.data(), text.size());
  auto fd = listen_on(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address, true);
  if (!fd) return std::unexpected(fd.error());
  return Listener(std::move(*fd), AF_UNIX, 0);
}

}  // namespace base::http
