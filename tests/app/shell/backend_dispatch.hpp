#pragma once
// The dispatcher of dispatch_fixture.hpp with a back end on the fake admin server, registered as the
// shell's managed state as the desktop's set-up step does: for the commands that reach the service.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/desktop/backend.hpp"
#include "tests/app/shell/dispatch_fixture.hpp"
#include "tests/support/app/desktop/fake_admin_server.hpp"
#include "tests/support/app/desktop/fake_native.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace shell_test {

inline constexpr const char* kBootstrap =
    R"({"token":"k1","port":4321,"localUrl":"http://127.0.0.1:4321","remoteUrls":[],"piPath":"/p","serverReady":true})";

class BackendDispatch : public Dispatch {
 protected:
  explicit BackendDispatch(std::shared_ptr<mac::hud::HudPanels> hud = nullptr) : Dispatch(std::move(hud)) {
    secrets_->put("relay-master-key", "k1");
    server_.script("GET", "bootstrap", {test_support::desktop::json_answer(200, kBootstrap)});
    app::desktop::Timings quiet;
    quiet.poll = std::chrono::hours(1);
    quiet.request_limit = std::chrono::seconds(10);
    auto backend = app::desktop::Backend::open(
        app_, native_.native(), {.socket = socket(), .secrets = secrets_, .executor = runtime_.executor(), .timings = quiet});
    if (!backend) throw std::runtime_error("no back end: " + backend.error());
    application_.state().manage(std::move(*backend));
    opened_ = server_.requests().size();
  }

  std::filesystem::path socket() const { return dir_ / "code-service.sock"; }

  // The requests the commands sent: those after the back end's own start, but the bridge's polls.
  std::vector<test_support::http::ReceivedRequest> sent() const {
    auto received = server_.requests();
    std::vector<test_support::http::ReceivedRequest> requests;
    for (std::size_t at = opened_; at < received.size(); ++at) {
      if (received[at].target != "/v1/desktop/open-requests") requests.push_back(std::move(received[at]));
    }
    return requests;
  }

  test_support::TempDir dir_;
  test_support::desktop::FakeAdminServer server_{dir_ / "code-service.sock"};
  std::shared_ptr<test_support::MemorySecretStore> secrets_ = std::make_shared<test_support::MemorySecretStore>();
  test_support::desktop::FakeNative native_;
  std::size_t opened_ = 0;
};

}  // namespace shell_test
