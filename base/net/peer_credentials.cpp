/*
 * Asks the kernel for the process and user at the far end of a Unix socket and compares that user
 * with this process's effective one.
 */
#include "base/net/peer_credentials.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace base::net {

std::optional<PeerCredentials> peer_credentials(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // Any failure gives nothing, which peer_is_own_user turns into false.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid};
}

bool peer_is_own_user(int socket) {
  const auto peer = peer_credentials(socket);
  return peer && peer->uid == ::geteuid();
}

}  // namespace base::net
