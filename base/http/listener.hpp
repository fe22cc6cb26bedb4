#pragma once
// A bound, listening socket that the server core serves: TCP at the address the caller names, or a
// Unix socket file created owner-only (0600).
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/fs/unique_fd.hpp"

namespace base::http {

class Listener {
 public:
  // An IPv4 or IPv6 address in text form; port 0 lets the system choose.
  static std::expected<Listener, std::error_code> bind_tcp(std::string_view address, std::uint16_t port);
  // The socket file must not exist yet; a path over the system's limit fails with "File name too long".
  static std::expected<Listener, std::error_code> bind_unix(const std::filesystem::path& path);

  // The bound port; 0 for a Unix socket.
  std::uint16_t port() const { return port_; }
  bool is_unix() const { return family_ == kUnixFamily; }
  // The bound TCP address as the system reports it; none for a Unix socket or when the system fails.
  std::optional<boost::asio::ip::tcp::endpoint> local_endpoint() const;
  int family() const { return family_; }
  base::fs::UniqueFd release() { return std::move(fd_); }

 private:
  static constexpr int kUnixFamily = 1;  // AF_UNIX
  Listener(base::fs::UniqueFd fd, int family, std::uint16_t port)
      : fd_(std::move(fd)), family_(family), port_(port) {}
  base::fs::UniqueFd fd_;
  int family_;
  std::uint16_t port_;
};

}  // namespace base::http
