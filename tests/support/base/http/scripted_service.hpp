#pragma once
// A fake outside service whose answers each test scripts by method and path, on the fake-service
// server: answers with a delay, redirects, refusals. It records every request it receives.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/headers.hpp"
#include "base/http/response.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace test_support::http {

struct ScriptedAnswer {
  std::uint16_t status = 200;
  std::vector<base::http::HeaderField> headers{};
  std::string body{};
  std::chrono::milliseconds delay{0};  // before the answer is sent
};

// The answer, sent after its delay.
boost::asio::awaitable<base::http::Response> scripted_response(ScriptedAnswer scripted);

struct ReceivedRequest {
  std::string method;
  std::string target;
  base::http::Headers headers;
  std::string body{};
};

class ScriptedService {
 public:
  ScriptedService();
  // Listening on a Unix socket at `socket` in place of loopback TCP.
  explicit ScriptedService(const std::filesystem::path& socket);
  ~ScriptedService();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // How `method` on `path` is answered from now on; what is not scripted is answered 404.
  void answer(const std::string& method, const std::string& path, ScriptedAnswer scripted);
  void redirect(const std::string& path, const std::string& location, std::uint16_t status = 302);

  std::vector<ReceivedRequest> requests() const;

  struct Script;

 private:
  std::shared_ptr<Script> script_;
  std::unique_ptr<FakeService> service_;
};

}  // namespace test_support::http
