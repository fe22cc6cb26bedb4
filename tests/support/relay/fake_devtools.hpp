#pragma once
// A browser behind its keeper's socket for tests: a Unix socket that speaks what the keeper serves
// (DevTools messages, each followed by a NUL byte), as if each connection had the browser to itself. It
// records every command it is sent and answers each as a small browser would (a product name, a
// session for an attached target, the targets it was given, an empty result for the rest), unless the
// test scripts another answer, an error or silence. The test can also send events and replies of its
// own and close the connections from the browser's side.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class FakeDevtools {
 public:
  FakeDevtools();
  FakeDevtools(const FakeDevtools&) = delete;
  FakeDevtools& operator=(const FakeDevtools&) = delete;
  ~FakeDevtools();

  // The socket it listens on, in a folder of its own.
  const std::filesystem::path& socket() const;
  // Makes the browser folder's keeper socket lead here, as a keeper serving this browser would.
  void publish(const std::filesystem::path& browser_folder) const;

  // The reply to one command, without its "id" (for example {"result": …} or {"error": …}); nothing
  // for silence.
  using Script = std::function<std::optional<nlohmann::json>(const nlohmann::json& command)>;
  void answer(const std::string& method, Script script);
  void answer_result(const std::string& method, nlohmann::json result);
  void silence(const std::string& method);
  // A page target that Target.getTargets lists.
  void add_target(std::string target_id, std::string context_id);

  // Sends a message to every open connection: an event, or a reply the test makes itself. A client
  // counts as connected once its connection has been taken, so this waits a few seconds at most for
  // the first.
  void emit(const nlohmann::json& message);
  void emit_text(std::string text);
  // Ends every open connection from the browser's side.
  void disconnect();

  // Every command received, as sent.
  std::vector<nlohmann::json> commands() const;
  std::vector<nlohmann::json> commands(std::string_view method) const;
  // Waits, for a few seconds at most, until `count` commands of the method have come, and returns those
  // that have.
  std::vector<nlohmann::json> wait_for(std::string_view method, std::size_t count = 1) const;

  struct Connection;
  struct Server;

 private:
  std::optional<nlohmann::json> reply(const nlohmann::json& command);
  void record(const nlohmann::json& command);
  std::vector<std::shared_ptr<Connection>> open_connections() const;

  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::condition_variable connected_;
  std::vector<nlohmann::json> commands_;                 // under lock_
  std::map<std::string, Script> scripts_;                // under lock_
  nlohmann::json targets_ = nlohmann::json::array();     // under lock_
  std::vector<std::weak_ptr<Connection>> connections_;  // under lock_
  std::unique_ptr<Server> server_;  // last, so that it goes first
};

}  // namespace test_support
