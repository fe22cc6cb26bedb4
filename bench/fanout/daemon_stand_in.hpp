#pragma once
// The agent daemon as the benchmark's publisher: it listens on the daemon's socket of the relay's
// support folder, goes through the hello and the spawn secret, answers every call of the relay with
// success (and a subscription of the directory with an empty directory), and sends the transcript's
// state frames that the publisher hands it, on the latest connection, one connection at a time.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "pi/agentd/frame.hpp"

namespace bench::fanout {

class DaemonStandIn {
 public:
  DaemonStandIn(const std::filesystem::path& socket, std::string version) : version_(std::move(version)) {
    std::filesystem::create_directories(socket.parent_path());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
      std::perror("ws_fanout: daemon socket");
      std::exit(1);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~DaemonStandIn() {
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(write_lock_);
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  // The bytes of one frame on the wire.
  static std::string encode(const nlohmann::json& frame) {
    const auto encoded = pi::agentd::encode_frame(frame);
    if (!encoded) std::exit(1);
    return std::string(reinterpret_cast<const char*>(encoded->header.data()), encoded->header.size()) + encoded->body;
  }

  // Sends frames' bytes whole; safe beside the answers of the serving thread.
  void send(const std::string& bytes) {
    std::lock_guard lock(write_lock_);
    write_all(bytes.data(), bytes.size());
  }

 private:
  void write_all(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0 && connection_ >= 0) {
      const ssize_t n = ::send(connection_, bytes, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  void serve() {
    for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) serve(connection);
  }

  void serve(int connection) {
    {
      std::lock_guard lock(write_lock_);
      connection_ = connection;
    }
    send(encode({{"t", "hello"}, {"protocol", 2}, {"agentd", version_}, {"pid", ::getpid()}, {"open", nlohmann::json::array()}}));
    pi::agentd::FrameDecoder decoder;
    bool authenticated = false;
    std::uint8_t buffer[65536];
    for (ssize_t n; wait_readable(connection) && (n = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) {
      auto frames = decoder.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
      if (!frames) break;
      for (const auto& frame : *frames) {
        if (!authenticated) {
          authenticated = true;
          send(encode({{"t", "auth"}, {"ok", true}}));
        } else if (frame.value("t", "") == "call") {
          answer(frame);
        }
      }
    }
    std::lock_guard lock(write_lock_);
    connection_ = -1;
    ::close(connection);
  }

  // The wait for the relay's calls is a poll for input, not a recv: a thread blocked in recv on the
  // socket is woken whenever the relay reads what the publisher sent on it (the kernel tells the
  // sending side that room was made), and each of those wake-ups would cost the relay's reading
  // thread an interrupt to an idle core in the middle of every delta. The agent daemon waits on its
  // socket for input only, as a poll does, and is not woken so.
  static bool wait_readable(int connection) {
    pollfd wanted{.fd = connection, .events = POLLIN, .revents = 0};
    while (::poll(&wanted, 1, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  void answer(const nlohmann::json& call) {
    send(encode({{"t", "result"}, {"id", call.value("id", 0)}, {"ok", true}, {"value", nlohmann::json::object()}}));
    const auto params = call.value("params", nlohmann::json::object());
    if (call.value("method", "") == "subscribe" && params.is_object() && params.value("topic", "") == "directory") {
      send(encode({{"t", "state"}, {"topic", "directory"}, {"seq", ++directory_seq_},
                   {"snapshot", {{"sessions", nlohmann::json::array()}}}}));
    }
  }

  std::string version_;
  int listener_ = -1;
  std::mutex write_lock_;
  int connection_ = -1;
  std::uint64_t directory_seq_ = 0;
  std::thread thread_;
};

}  // namespace bench::fanout
