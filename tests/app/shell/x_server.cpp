/*
 * Constructing the server only checks that DISPLAY is set, throwing otherwise.
 */
#include "tests/app/shell/x_server.hpp"

#include <cstdlib>
#include <stdexcept>

namespace shell_test {

XServer::XServer() {
  if (std::getenv("DISPLAY") == nullptr) throw std::runtime_error("no X server (interim: set DISPLAY)");
}

}  // namespace shell_test
