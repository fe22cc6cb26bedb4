/*
 * Plays the daemon on a thread of its own, one connection at a time. The thread accepts a client,
 * sends the scripted hello, takes the first frame as authentication where the protocol calls for
 * it, and records each later frame before passing it to the handler. The mutex guards the
 * connection, the frames and the handler, which the test's threads share with this one. A byte in
 * the stop pipe ends the thread from either of its polls.
 */
#include "tests/support/pi/fake_agentd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "pi/agentd/frame.hpp"
#include "tests/support/base/eventually.hpp"

namespace test_support {

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

nlohmann::json FakeAgentd::hello(int protocol, std::string version) {
  return {{"t", "hello"}, {"protocol", protocol}, {"agentd", std::move(version)}};
}

FakeAgentd::FakeAgentd(std::filesystem::path socket, Script script) : socket_(std::move(socket)), script_(std::move(script)) {
  if (!script_.hello.contains("pid") && script_.hello.is_object()) script_.hello["pid"] = ::getpid();
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
    throw std::runtime_error("fake agentd cannot listen on " + socket_.string());
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

FakeAgentd::~FakeAgentd() {
  // The byte is never read, so the pipe stays readable and stops serve_connection as well as
  // serve.
  [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
  // Joined before the descriptors are closed, since the thread still polls them.
  thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

void FakeAgentd::on_frame(std::function<void(FakeAgentd&, const nlohmann::json&)> handler) {
  std::lock_guard lock(lock_);
  handler_ = std::move(handler);
}

void FakeAgentd::send(const nlohmann::json& frame) {
  const auto encoded = pi::agentd::encode_frame(frame);
  send_raw(std::string(reinterpret_cast<const char*>(encoded->header.data()), 4) + encoded->body);
}

// Sends `body` as one more fragment than there are cuts, each but the last marked as continued.
// For "abcdef" with cuts {2, 4} these are "ab", "cd" and "ef". Cuts are offsets into the body,
// ascending and no larger than its size, or `end - start` would wrap around.
void FakeAgentd::send_fragments(const std::string& body, const std::vector<std::size_t>& cuts) {
  std::string bytes;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : body.size();
    const auto header = pi::agentd::frame_header(static_cast<std::uint32_t>(end - start), i < cuts.size());
    bytes.append(reinterpret_cast<const char*>(header.data()), 4);
    bytes.append(body, start, end - start);
    start = end;
  }
  send_raw(bytes);
}

void FakeAgentd::send_raw(const std::string& bytes) {
  int connection;
  {
    // Held only to copy the descriptor, so a write that blocks does not keep other threads from
    // the lock. With no connection the bytes are dropped.
    std::lock_guard lock(lock_);
    connection = connection_;
  }
  if (connection >= 0) write_all(connection, bytes.data(), bytes.size());
}

void FakeAgentd::close_connection() {
  std::lock_guard lock(lock_);
  // Only shut down here: the serving thread sees the end of the stream and closes the descriptor
  // itself.
  if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
}

std::vector<nlohmann::json> FakeAgentd::received() {
  std::lock_guard lock(lock_);
  return received_;
}

std::optional<nlohmann::json> FakeAgentd::auth_frame() {
  std::lock_guard lock(lock_);
  return auth_;
}

bool FakeAgentd::wait_for_frames(std::size_t count) {
  std::unique_lock lock(lock_);
  return arrived_.wait_for(lock, kEventuallyLimit, [&] { return received_.size() >= count; });
}

void FakeAgentd::serve() {
  while (true) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      std::lock_guard lock(lock_);
      connection_ = connection;
    }
    const bool stop = !serve_connection(connection);
    {
      std::lock_guard lock(lock_);
      connection_ = -1;
    }
    ::close(connection);
    if (stop) return;
  }
}

// Answers false when the fake is being stopped.
bool FakeAgentd::serve_connection(int connection) {
  if (script_.close_before_hello) return true;
  send(script_.hello);
  pi::agentd::FrameDecoder decoder;
  // Protocols 2 and 3 begin with an auth frame. With any other, such as hello(1), the first frame
  // already counts as received and goes to the handler.
  bool authenticated = !(script_.hello.value("protocol", 0) >= 2 && script_.hello.value("protocol", 0) <= 3);
  char buffer[65536];
  while (true) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[1].revents) return false;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    auto frames = decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)));
    // Bytes the decoder rejects end this connection; serve then waits for the next client.
    if (!frames) return true;
    for (auto& frame : *frames) {
      if (!authenticated) {
        {
          std::lock_guard lock(lock_);
          auth_ = frame;
        }
        authenticated = true;
        if (script_.answer_auth) send(script_.auth_answer);
        continue;
      }
      std::function<void(FakeAgentd&, const nlohmann::json&)> handler;
      {
        std::lock_guard lock(lock_);
        received_.push_back(frame);
        // Copied under the lock but called without it, so that the handler can call send, received
        // or on_frame, which take the lock themselves.
        handler = handler_;
      }
      arrived_.notify_all();
      if (handler) handler(*this, frame);
    }
  }
}

}  // namespace test_support
