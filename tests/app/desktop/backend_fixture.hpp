#pragma once
// A back end opened against the fake admin server in a temp folder, with recording stand-ins for the
// desktop application and the macOS pieces.
#include <memory>

#include "app/desktop/backend.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/app/desktop/fake_admin_server.hpp"
#include "tests/support/app/desktop/fake_native.hpp"
#include "tests/support/app/desktop/recording_app.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace desktop_test {

inline constexpr const char* kBootstrap =
    R"({"token":"k1","port":4321,"localUrl":"http://127.0.0.1:4321","remoteUrls":[],"piPath":"/p","serverReady":true})";

class BackendFixture : public ::testing::Test {
 public:
  // A bridge that polls once at the start and then not again during a test.
  static app::desktop::Timings quiet();

 protected:
  BackendFixture();
  // Waits until every opened back end is gone, so no poll is on its way when the runtime ends.
  ~BackendFixture() override;

  std::filesystem::path socket() const { return dir_ / "code-service.sock"; }
  app::desktop::Connection connection(app::desktop::Timings timings = quiet());
  std::expected<std::shared_ptr<app::desktop::Backend>, std::string> open(app::desktop::Timings timings = quiet());
  // Opened, and past the bridge's first poll, so the bridge stays out of what a test counts.
  std::shared_ptr<app::desktop::Backend> open_settled();

  template <class T>
  std::expected<T, std::string> call(app::desktop::Backend& backend, std::string method, std::string path,
                                     std::optional<nlohmann::json> body = std::nullopt) {
    return base::async::block_on(runtime_.executor(), backend.call<T>(std::move(method), std::move(path), std::move(body)));
  }

  test_support::TempDir dir_;
  std::unique_ptr<test_support::desktop::FakeAdminServer> server_;
  std::shared_ptr<test_support::MemorySecretStore> secrets_ = std::make_shared<test_support::MemorySecretStore>();
  std::shared_ptr<test_support::desktop::RecordingApp> app_ = std::make_shared<test_support::desktop::RecordingApp>();
  test_support::desktop::FakeNative native_;
  base::async::Runtime runtime_{2};
  std::vector<std::weak_ptr<app::desktop::Backend>> opened_;
};

}  // namespace desktop_test
