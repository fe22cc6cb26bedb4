/*
 * Plays the host's end of a Unix socket: one thread accepts a single connection, greets it and
 * reads it line by line until the peer or close() ends it. That thread shares the connection, the
 * closed flag and the received lines with the test under one mutex, and a condition variable wakes
 * waiting callers after the connection and after each line. The destructor runs close() first, so
 * the thread has ended before the descriptors are released.
 */
#include "tests/support/relay/fake_legacy_host.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "tests/support/base/eventually.hpp"

namespace test_support {
namespace {

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end the
    // whole test process. A send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

std::string FakeLegacyHost::hello(const std::string& session_id, int pid) {
  return nlohmann::json{{"sessionId", session_id}, {"pid", pid}}.dump() + "\n";
}

nlohmann::json FakeLegacyHost::state(bool streaming, bool compacting) {
  return {{"isStreaming", streaming}, {"isCompacting", compacting}};
}

FakeLegacyHost::FakeLegacyHost(std::filesystem::path socket, Script script)
    : socket_(std::move(socket)), script_(std::move(script)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  const bool listening = listener_ >= 0 &&
                         ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(listener_, 4) == 0;
  EXPECT_TRUE(listening) << "cannot listen on " << socket_;
  thread_ = std::thread([this] { serve(); });
}

FakeLegacyHost::~FakeLegacyHost() {
  close();
  if (listener_ >= 0) ::close(listener_);
  if (connection_ >= 0) ::close(connection_);
}

void FakeLegacyHost::serve() {
  const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return;
  {
    std::lock_guard lock(mutex_);
    // close() may have run between the accept and this lock, when there was no connection to shut
    // down yet. Going on to read() could then block for good and hang the join.
    if (closed_) {
      ::close(accepted);
      return;
    }
    connection_ = accepted;
    // Sent while the mutex is held, so a write() waiting for the connection cannot get its bytes
    // in front of the hello.
    if (script_.hello) send_all(accepted, *script_.hello);
  }
  changed_.notify_all();
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(accepted, chunk, sizeof chunk);
    if (got <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(got));
    // One read may hold several lines or stop inside one: "a\nb" yields "a" and keeps "b" for the
    // next read.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const auto command = nlohmann::json::parse(line, nullptr, false);
      std::optional<nlohmann::json> data;
      // The script runs before the mutex is taken, so it may call received() without a deadlock.
      if (command.is_object() && command.value("type", "") == "get_state" && script_.state) data = script_.state();
      std::lock_guard lock(mutex_);
      if (data) {
        const nlohmann::json reply{{"data", *data}, {"id", command.contains("id") ? command.at("id") : nlohmann::json()}, {"success", true}, {"type", "response"}};
        // The reply goes out before the line is recorded, so when wait_received() sees a get_state
        // its reply has already been sent.
        send_all(accepted, "o" + reply.dump() + "\n");
      }
      received_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
}

void FakeLegacyHost::write(const std::string& bytes) {
  wait_connected();
  std::lock_guard lock(mutex_);
  if (connection_ >= 0 && !closed_) send_all(connection_, bytes);
}

void FakeLegacyHost::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  }
  // Joined outside the lock, because serve() needs the mutex to finish.
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FakeLegacyHost::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeLegacyHost::wait_received(std::size_t count) {
  EXPECT_TRUE(wait_until([&] { return received_.size() >= count; })) << "fewer than " << count << " lines came";
  return received();
}

void FakeLegacyHost::wait_connected() {
  EXPECT_TRUE(wait_until([&] { return connection_ >= 0 || closed_; })) << "nobody connected to " << socket_;
}

bool FakeLegacyHost::wait_until(const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kEventuallyLimit, ready);
}

}  // namespace test_support
