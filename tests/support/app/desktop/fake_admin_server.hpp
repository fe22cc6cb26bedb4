#pragma once
// A stand-in for the coding service's admin API on a Unix socket: each route answers from a script, one
// answer per request in order (the last one repeated), and every request is written down.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace test_support::desktop {

class FakeAdminServer {
 public:
  explicit FakeAdminServer(std::filesystem::path socket);
  ~FakeAdminServer();

  // How `method` on /v1/desktop/<path> is answered from now on; what is not scripted is answered 404.
  void script(const std::string& method, const std::string& path, std::vector<http::ScriptedAnswer> answers);
  std::vector<http::ReceivedRequest> requests() const;
  std::size_t count(const std::string& path) const;

  struct Script;

 private:
  std::shared_ptr<Script> script_;
  std::unique_ptr<http::FakeService> service_;
};

// A JSON answer with the given status.
http::ScriptedAnswer json_answer(std::uint16_t status, std::string body);

}  // namespace test_support::desktop
