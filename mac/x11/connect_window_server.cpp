#include "mac/x11/connect_window_server.hpp"

#include <mutex>

namespace mac::x11 {

std::shared_ptr<Connection> connect_window_server() {
  static std::mutex lock;
  // Kept to the end of the process: closing it at exit would only talk to a server that may be gone.
  static auto& connection = *new std::shared_ptr<Connection>();  // guarded by lock
  std::lock_guard hold(lock);
  if (!connection || connection->lost()) connection = Connection::open();
  return connection;
}

}  // namespace mac::x11
