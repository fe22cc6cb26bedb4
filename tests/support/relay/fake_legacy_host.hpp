#pragma once
// A stand-in for a host of the previous major version, in this process: it listens on a Unix socket,
// writes its scripted hello to the relay that connects, answers get_state as scripted (or not at all),
// writes whatever the test hands it, and records every line the relay sends.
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

class FakeLegacyHost {
 public:
  struct Script {
    // The first bytes written, line end included; nothing at all when absent.
    std::optional<std::string> hello;
    // The "data" of the reply to each get_state; no reply when it gives nothing.
    std::function<std::optional<nlohmann::json>()> state;
  };

  // The hello naming the chat and its Pi, as a host writes it.
  static std::string hello(const std::string& session_id, int pid);
  // A get_state answer of a Pi that is streaming or not.
  static nlohmann::json state(bool streaming, bool compacting = false);

  // Listening once the constructor returns.
  FakeLegacyHost(std::filesystem::path socket, Script script);
  ~FakeLegacyHost();
  FakeLegacyHost(const FakeLegacyHost&) = delete;
  FakeLegacyHost& operator=(const FakeLegacyHost&) = delete;

  // Writes raw bytes to the relay once it has connected.
  void write(const std::string& bytes);
  // Ends the connection and the listener; the socket file stays.
  void close();

  // The lines received so far, without their newlines.
  std::vector<std::string> received();
  // Waits (at most a generous guard) until `count` lines have arrived, and returns them all.
  std::vector<std::string> wait_received(std::size_t count);
  // Waits until the relay has connected.
  void wait_connected();

 private:
  void serve();
  bool wait_until(const std::function<bool()>& ready);

  const std::filesystem::path socket_;
  const Script script_;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connection_ = -1;                   // under mutex_
  bool closed_ = false;                   // under mutex_
  std::vector<std::string> received_;     // under mutex_
  std::thread thread_;
};

}  // namespace test_support
