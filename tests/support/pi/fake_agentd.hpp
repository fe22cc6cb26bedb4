#pragma once
// An agent daemon inside the test process, for the faults the real one never makes: it listens on a
// Unix socket, sends a scripted hello, checks the auth frame, and hands every later frame to the test,
// which answers (or not) as it likes: wrong sequence numbers, silence, early closes, oversize frames.
#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class FakeAgentd {
 public:
  struct Script {
    nlohmann::json hello = nullptr;     // sent first; its "pid" is set to this process when absent
    bool close_before_hello = false;    // the connection ends at once
    bool answer_auth = true;            // false: read the auth frame and never answer
    nlohmann::json auth_answer = {{"t", "auth"}, {"ok", true}};
  };

  explicit FakeAgentd(std::filesystem::path socket, Script script);
  ~FakeAgentd();

  // Called on the fake's thread for every frame after the handshake.
  void on_frame(std::function<void(FakeAgentd&, const nlohmann::json&)> handler);

  void send(const nlohmann::json& frame);          // one fragment
  void send_fragments(const std::string& body, const std::vector<std::size_t>& cuts);
  void send_raw(const std::string& bytes);
  void close_connection();                          // ends the current connection

  // Frames received after the handshake, and the auth frame, as seen so far.
  std::vector<nlohmann::json> received();
  std::optional<nlohmann::json> auth_frame();
  // Waits until `count` frames have arrived; false after the test kit's give-up time.
  bool wait_for_frames(std::size_t count);

  static nlohmann::json hello(int protocol = 2, std::string version = "0.9.1-test");

 private:
  void serve();
  bool serve_connection(int connection);

  std::filesystem::path socket_;
  Script script_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::mutex lock_;
  std::condition_variable arrived_;
  int connection_ = -1;
  std::vector<nlohmann::json> received_;
  std::optional<nlohmann::json> auth_;
  std::function<void(FakeAgentd&, const nlohmann::json&)> handler_;
  std::thread thread_;
};

}  // namespace test_support
