#pragma once
// Who is at the other end of a connected Unix socket, as the kernel saw it when the connection was made.
#include <sys/types.h>

#include <optional>

namespace base::net {

struct PeerCredentials {
  pid_t pid;
  uid_t uid;
};

// Nothing when the descriptor is no connected Unix socket.
std::optional<PeerCredentials> peer_credentials(int socket);

// The peer runs as this process's effective user; a socket whose peer is unknown is no one's.
bool peer_is_own_user(int socket);

}  // namespace base::net
