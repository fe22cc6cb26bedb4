#pragma once
// The process's one connection to the window server: the X server that DISPLAY names.
#include <memory>

#include "mac/x11/connection.hpp"

namespace mac::x11 {

// Made by the first caller that finds a server, on any thread, and shared from then on; made again
// once the server went away. None while no server answers.
std::shared_ptr<Connection> connect_window_server();

}  // namespace mac::x11
