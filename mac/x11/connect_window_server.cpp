#include "mac/x11/connect_window_server.hpp"

#include "base/sync/locked.hpp"

namespace mac::x11 {

std::shared_ptr<Connection> connect_window_server() {
  // Kept to the end of the process: closing it at exit would only talk to a server that may be gone.
  static auto& connection = *new base::sync::Locked<std::shared_ptr<Connection>>("window server");
  const auto held = connection.lock();
  if (!*held || (*held)->lost()) *held = Connection::open();
  return *held;
}

}  // namespace mac::x11
