/*
 * Takes loopback connections one after another on a background thread and closes each without an
 * answer. The constructor listens before it starts the thread, so clients can connect as soon as
 * it returns. The destructor shuts the socket down, which wakes the blocked accept and ends the
 * thread.
 */
#include "tests/support/base/dropping_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

namespace test_support {

namespace {

void read_request_header(int connection) {
  std::string seen;
  char buffer[1024];
  // The blank line can arrive split over two reads, so the search covers all the text so far.
  while (seen.find("\r\n\r\n") == std::string::npos) {
    const auto n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

DroppingListener::DroppingListener() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("dropping listener: no socket");
  // The port stays 0, so the kernel picks one, and getsockname writes it back into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 16) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    throw std::runtime_error("dropping listener cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([listening = socket_] {
    for (;;) {
      const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // shut down by the destructor
      read_request_header(connection);
      ::close(connection);
    }
  });
}

DroppingListener::~DroppingListener() {
  ::shutdown(socket_, SHUT_RDWR);
  // Joining before the close keeps the descriptor number from being reused while the thread may
  // still accept on it.
  thread_.join();
  ::close(socket_);
}

std::string DroppingListener::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace test_support
