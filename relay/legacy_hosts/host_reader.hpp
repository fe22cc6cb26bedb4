#pragma once
// The reading side of a host's connection, buffered: it hands out the host's lines one at a time, and
// bytes that arrived after a line wait in it for the next read.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <system_error>

#include "base/net/unix_socket.hpp"

namespace relay::legacy_hosts {

class HostReader {
 public:
  explicit HostReader(base::net::UnixSocket socket);

  // The bytes up to and including the next newline, or up to the end of the stream: empty once the
  // stream has ended. A line has no length limit.
  boost::asio::awaitable<std::expected<std::string, std::error_code>> read_line();

 private:
  base::net::UnixSocket socket_;
  std::string buffer_;
  bool ended_ = false;  // the stream has ended: nothing more is read
};

// The line without one trailing newline, then without one trailing carriage return.
std::string_view without_line_end(std::string_view line);

}  // namespace relay::legacy_hosts
