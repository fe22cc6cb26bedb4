#pragma once
// A fake of the sandbox service's REST API on 127.0.0.1, under "/api/v1". Each sandbox answers a
// scripted run of records (the last one repeats); stop makes it "stopped"; an SSH key registered is
// appended to the SSH server's authorized keys and answered with that server's host key and address.
// POST /sandboxes makes a running VM "bx_new<n>"; the desktop answers an https URL.
// Any one call can be scripted to answer otherwise; every request is recorded.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace test_support::boat {

inline constexpr const char* kBoatKey = "boat-key-0123";

// Where a registered key goes, and what the registration answers.
struct SshHost {
  std::filesystem::path authorized_keys;
  std::string host_key;
  std::string endpoint;  // "127.0.0.1:<port>"
};

class FakeBoat {
 public:
  FakeBoat();
  ~FakeBoat();

  // What BOAT_API_URL is set to: "http://127.0.0.1:<port>".
  std::string url() const { return service_->url(); }

  // GET /sandboxes/<id> answers these in turn, the last one from then on.
  void script(const std::string& id, std::vector<nlohmann::json> records);
  // A VM that is running and reachable at the SSH host.
  void running(const std::string& id);
  // Registrations of every sandbox's key go to this host.
  void serve_ssh(SshHost host);
  // "METHOD /path?query" (after /api/v1) answers this from now on, in place of the fake's own answer.
  void answer(const std::string& call, test_support::http::ScriptedAnswer scripted);
  // What GET /sandboxes lists; by default every scripted sandbox's current record.
  void list(nlohmann::json sandboxes);

  struct Request {
    std::string method;
    std::string target;  // after /api/v1
    std::string authorization;
    std::string idempotency_key;
    std::string user_agent;
    std::string body;
  };
  std::vector<Request> requests() const;
  // "METHOD target" of each request, in order.
  std::vector<std::string> calls() const;
  std::size_t count(const std::string& call) const;
  // Waits until the call has come in, for at most `limit`; false when it has not.
  bool wait_for(const std::string& call, std::chrono::milliseconds limit) const;
  // The record GET /sandboxes/<id> would answer now.
  nlohmann::json record(const std::string& id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<http::FakeService> service_;
};

}  // namespace test_support::boat
