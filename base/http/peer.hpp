#pragma once
// Who is at the other end of a request's connection, as the socket reports it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace base::http {

// The address as connected, unchanged: "127.0.0.1", "::1", or an IPv4-mapped "::ffff:10.0.0.7".
struct TcpPeer {
  std::string address;
  std::uint16_t port = 0;
  bool operator==(const TcpPeer&) const = default;
};

// The peer process's credentials; absent when the socket could not report them.
struct UnixPeer {
  std::optional<uid_t> uid;
  std::optional<pid_t> pid;
  bool operator==(const UnixPeer&) const = default;
};

// std::monostate: a request that came through no socket (made by hand, in tests).
using Peer = std::variant<std::monostate, TcpPeer, UnixPeer>;

}  // namespace base::http
