#include "mac/main_thread/connect_window_server.hpp"

#include <mutex>

namespace mac::main_thread {

std::shared_ptr<x11::Connection> connect_window_server() {
  static std::mutex lock;
  // Kept to the end of the process: closing it at exit would only talk to a server that may be gone.
  static auto& connection = *new std::shared_ptr<x11::Connection>();  // guarded by lock
  std::lock_guard hold(lock);
  if (!connection || connection->lost()) connection = x11::Connection::open();
  return connection;
}

}  // namespace mac::main_thread
