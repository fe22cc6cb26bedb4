#pragma once
// The desktop's commands called as the page calls them, on an application that is not run: dialogs
// answer from the test's script, and the commands' settings are the test's. A `Backend` on a fake admin
// server in a temp folder is there for the commands that take one, once the test asks for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/settings.hpp"
#include "app/desktop/backend.hpp"
#include "base/async/runtime.hpp"
#include "mac/gui/application.hpp"
#include "tests/support/app/desktop/fake_admin_server.hpp"
#include "tests/support/app/desktop/fake_native.hpp"
#include "tests/support/app/desktop/recording_app.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/mac/gui/scripted_dialogs.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace shell_test {

// A back end on a fake admin server at <folder>/code-service.sock, whose bootstrap record names the
// relay port given; its bridge polls once and then not during a test. Dropping it waits until the
// back end it opened is gone.
class TestBackend {
 public:
  TestBackend(const std::filesystem::path& folder, boost::asio::any_io_executor executor, std::uint16_t relay_port = 4321);
  ~TestBackend();

  std::shared_ptr<app::desktop::Backend> open();
  test_support::desktop::FakeAdminServer& admin() { return admin_; }

 private:
  std::filesystem::path socket_;
  boost::asio::any_io_executor executor_;
  test_support::desktop::FakeAdminServer admin_;
  std::shared_ptr<test_support::MemorySecretStore> secrets_ = std::make_shared<test_support::MemorySecretStore>();
  std::shared_ptr<test_support::desktop::RecordingApp> app_ = std::make_shared<test_support::desktop::RecordingApp>();
  test_support::desktop::FakeNative native_;
  std::weak_ptr<app::desktop::Backend> opened_;
};

// The page's answer to a call: {"ok":…,"value"|"error":…}. Main thread.
void deliver(mac::gui::Application& application, const std::string& name, nlohmann::json arguments,
             std::function<void(std::string)> answered);

class CommandCalls : public ::testing::Test {
 protected:
  CommandCalls();
  ~CommandCalls() override;

  nlohmann::json call(const std::string& name, nlohmann::json arguments = nlohmann::json::object());
  static nlohmann::json answered(nlohmann::json value) { return {{"ok", true}, {"value", std::move(value)}}; }
  static nlohmann::json refused(const std::string& text) { return {{"ok", false}, {"error", text}}; }

  // Opens the back end (relay port 4321) and hands it to the application.
  app::desktop::Backend& use_backend();
  test_support::desktop::FakeAdminServer& admin() { return backend_->admin(); }
  mac::gui::Application& application() { return *application_; }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

  test_support::TempDir dir_;
  std::shared_ptr<app::commands::Settings> settings_ = std::make_shared<app::commands::Settings>();
  std::shared_ptr<test_support::mac::gui::ScriptedDialogs> dialogs_ =
      std::make_shared<test_support::mac::gui::ScriptedDialogs>();

 private:
  base::async::Runtime runtime_{2};
  std::unique_ptr<TestBackend> backend_;
  std::unique_ptr<mac::gui::Application> application_;
};

}  // namespace shell_test
