#pragma once
// A service back end assembled in a temporary folder, with secrets in memory, for calling the admin
// routes directly.
#include <memory>
#include <optional>
#include <string>

#include "app/service/backend.hpp"
#include "base/async/runtime.hpp"
#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace test_support {

class TestBackend {
 public:
  // The group has no public address until a test gives it one.
  explicit TestBackend(std::string account_url = "http://127.0.0.1:9");

  app::service::ServiceBackend& backend() { return *backend_; }
  MemorySecretStore& secrets() { return *secrets_; }
  const TempDir& dir() const { return dir_; }
  base::async::Runtime& runtime() { return runtime_; }

  using Handler = boost::asio::awaitable<base::http::Response> (*)(app::service::ServiceBackend&,
                                                                   base::http::Request&);
  // Calls the route with a JSON body when one is given, and the path parameter `id` when given.
  base::http::Response call(Handler handler, std::optional<std::string> body = std::nullopt,
                            std::optional<std::string> id = std::nullopt);

 private:
  TempDir dir_;
  ScopedVariable home_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  base::async::Runtime runtime_{2};
  std::shared_ptr<app::service::ServiceBackend> backend_;
};

}  // namespace test_support
