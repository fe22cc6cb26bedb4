#pragma once
// A TCP listener on 127.0.0.1 that takes every connection, reads what the client sends until the end
// of its request header, and closes it unanswered: a server that drops its clients.
#include <cstdint>
#include <string>
#include <thread>

namespace test_support {

class DroppingListener {
 public:
  DroppingListener();
  ~DroppingListener();
  DroppingListener(const DroppingListener&) = delete;
  DroppingListener& operator=(const DroppingListener&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace test_support
