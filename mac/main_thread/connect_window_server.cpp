#include "mac/main_thread/connect_window_server.hpp"

#include <mutex>

namespace mac::main_thread {

std::shared_ptr<x11::Connection> connect_window_server() {
  static std::mutex lock;
  static std::shared_ptr<x11::Connection> connection;  // guarded by lock
  std::lock_guard hold(lock);
  if (!connection || connection->lost()) connection = x11::Connection::open();
  return connection;
}

}  // namespace mac::main_thread
