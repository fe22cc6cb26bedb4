#pragma once
// The browser's keeper in tests: the test kit's programs around it (the keeper itself, a browser that
// speaks DevTools on its pipe only, a one-command client of a keeper's socket), and the same run as
// another user (nobody, 65534), which only root may start: CI runs the tests as root.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process/child.hpp"
#include "base/process/command.hpp"
#include "relay/browser/settings.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_support {

// Built beside the test executables.
std::filesystem::path browser_keeper_program();
std::filesystem::path pipe_browser_program();
std::filesystem::path devtools_call_program();

// The product's browser settings, with this keeper: a test executable has no keeper role of its own.
::relay::browser::BrowserSettings browser_settings();

// The keeper's command line: `<keeper> --browser-keeper SOCKET BROWSER [ARGUMENT ...]`.
base::process::Command keeper_command(const std::filesystem::path& socket, const std::filesystem::path& browser,
                                      std::vector<std::string> arguments = {});

bool can_run_as_other_user();
// The command as the user nobody, through setpriv.
base::process::Command as_other_user(base::process::Command command);

// What devtools_call saw: its exit status (0 an answer, 1 no connection, 2 no answer) and its output.
struct CallOutcome {
  int status = -1;
  std::string answer;
};
// devtools_call on the socket with the message, as this user or as the other one.
CallOutcome devtools_call(const std::filesystem::path& socket, const std::string& message, bool as_other = false);

// A keeper run as the other user on a socket that this user can reach, over the pipe browser.
class OtherUsersKeeper {
 public:
  static std::expected<OtherUsersKeeper, std::string> start();

  const std::filesystem::path& socket() const { return socket_; }

 private:
  OtherUsersKeeper() = default;
  std::unique_ptr<TempDir> folder_;
  std::filesystem::path socket_;
  std::optional<base::process::Child> keeper_;
};

}  // namespace test_support
