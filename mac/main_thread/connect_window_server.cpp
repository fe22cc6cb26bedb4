#include "mac/main_thread/connect_window_server.hpp"

#include "base/sync/locked.hpp"

namespace mac::main_thread {

std::shared_ptr<x11::Connection> connect_window_server() {
  // Kept to the end of the process: closing it at exit would only talk to a server that may be gone.
  static auto& connection = *new base::sync::Locked<std::shared_ptr<x11::Connection>>("window server");
  const auto held = connection.lock();
  if (!*held || (*held)->lost()) *held = x11::Connection::open();
  return *held;
}

}  // namespace mac::main_thread
