// The executable's mode switch and log set-up, on the real executable in a separate support base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/process/run.hpp"
#include "tests/support/app/service_home.hpp"
#include "tests/support/base/environment.hpp"

namespace {

using namespace std::chrono_literals;
using test_app::ServiceHome;

constexpr const char* kNoKey = "coding service: coding service access key unavailable\n";
constexpr const char* kPlaceWarning = "keychain items are kept in owner-only files";

base::process::RunOutput run(std::vector<std::string> arguments, base::env::Environment environment) {
  base::process::Command command;
  command.program = test_app::product_executable();
  command.arguments = std::move(arguments);
  command.environment = std::move(environment);
  auto output = base::process::run(command, {.timeout = 60s});
  if (!output) throw std::runtime_error("cannot run the product");
  return std::move(*output);
}

// The instance's environment, with the log variables given (nothing: unset) and no display.
base::env::Environment with_logging(const ServiceHome& home, std::optional<std::string> filter,
                                    std::optional<std::string> no_color = std::nullopt) {
  base::env::Environment set;
  if (filter) set.emplace_back("PELORIN_LOG", *filter);
  if (no_color) set.emplace_back("NO_COLOR", *no_color);
  return test_support::with_variables(home.environment(), set, {"PELORIN_LOG", "NO_COLOR", "DISPLAY"});
}

TEST(ModeSwitch, OnlyTheExactFlagsSelectARoleAndAnythingElseIsTheDesktop) {
  ServiceHome home;
  const auto environment = with_logging(home, "");
  // Without a display the desktop application cannot start, which tells it from every other role; its
  // module loaded, with every symbol it takes from the executable bound, and failed only on the display.
  const std::vector<std::vector<std::string>> desktop = {
      {}, {"--SERVICE"}, {"--service=1"}, {"-service"}, {"service"}, {"--keychainx"}, {"", "--service"}};
  for (const auto& arguments : desktop) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto output = run(arguments, environment);
    EXPECT_EQ(output.status.code, 101);
    EXPECT_NE(output.err.find("error while building pelorin sh: the display cannot be opened"), std::string::npos)
        << output.err;
    EXPECT_EQ(output.out, "");
  }
}

TEST(ModeSwitch, TheKeychainFlagCountsOnlyFirst) {
  ServiceHome home;
  // A running owner of the support folder: the coding service role then fails at once.
  const auto lock_path = home.support() / "code-service.lock";
  std::filesystem::create_directories(home.support());
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto service = run({"--service", "--keychain"}, with_logging(home, std::nullopt));
  ::close(lock);
  EXPECT_EQ(service.status.code, 1);
  EXPECT_TRUE(service.err.starts_with("coding service: coding service already owned: ")) << service.err;

  // As the first argument it is the helper, which logs nothing whatever the filter says.
  const auto helper = run({"--keychain"}, with_logging(home, "trace"));
  EXPECT_EQ(helper.status.code, 0);
  EXPECT_EQ(helper.err, "");
  EXPECT_TRUE(helper.out.starts_with("{")) << helper.out;
}

TEST(ModeSwitch, TheStopperWithoutTheKeyFailsWithOneLineAndIgnoresFurtherArguments) {
  ServiceHome home;
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--service-stop"}, {"--service-stop", "--service"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto output = run(arguments, with_logging(home, ""));
    EXPECT_EQ(output.status.code, 1);
    EXPECT_EQ(output.err, kNoKey);
    EXPECT_EQ(output.out, "");
  }
}

// The keeper of the relay's browser is the executable itself, before anything else of it starts: it
// says how its browser's start went on its first line and logs nothing.
TEST(ModeSwitch, TheBrowserKeeperFlagRunsTheKeeper) {
  ServiceHome home;
  const auto usage = run({"--browser-keeper"}, with_logging(home, "trace"));
  EXPECT_EQ(usage.status.code, 1);
  EXPECT_EQ(usage.out, "usage: --browser-keeper SOCKET BROWSER [ARGUMENT ...]\n");
  EXPECT_EQ(usage.err, "");

  const auto socket = home.support() / "devtools.sock";
  std::filesystem::create_directories(home.support());
  const auto missing = home.support() / "no-browser";
  const auto refused = run({"--browser-keeper", socket.string(), missing.string()}, with_logging(home, "trace"));
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(refused.out, missing.string() + " did not start: No such file or directory (os error 2)\n");
  EXPECT_EQ(refused.err, "");
}

// The stopper logs one warning (target "keychain") before it fails: the filter decides whether it shows.
TEST(LogFilter, IsTheWholeVariableOrNothingOfIt) {
  ServiceHome home;
  struct Case {
    std::optional<std::string> filter;
    bool warning_shown;
  };
  const Case cases[] = {
      {std::nullopt, true},            // unset: info
      {"", false},                     // empty: nothing at all
      {"error", false},
      {"warn", true},
      {"keychain=warn", true},         // a target alone: no default level is added
      {"relay=debug", false},
      {"warn,keychain=error", false},  // a bare level and a target both apply
      {"error,keychain=warn", true},
      {"info,keychain=bogus", true},   // one malformed directive: all ignored, info
      {"error,=warn", true},
      {"error,\xff", true},            // not UTF-8: ignored
      {" error , ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter ? "\"" + *c.filter + "\"" : "unset");
    const auto output = run({"--service-stop"}, with_logging(home, c.filter));
    EXPECT_EQ(output.status.code, 1);
    EXPECT_TRUE(output.err.ends_with(kNoKey)) << output.err;
    EXPECT_EQ(output.err.find(kPlaceWarning) != std::string::npos, c.warning_shown) << output.err;
    if (!c.warning_shown) {
      EXPECT_EQ(output.err, kNoKey);
    }
  }
}

// What the executable writes to standard error when that is a terminal.
std::string terminal_output(const ServiceHome& home, std::optional<std::string> no_color) {
  int controller = -1;
  int terminal = -1;
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
  base::process::Command command;
  command.program = test_app::product_executable();
  command.arguments = {"--service-stop"};
  command.environment = with_logging(home, "warn", std::move(no_color));
  command.stderr_stream = base::process::Redirect::descriptor(terminal);
  auto child = base::process::spawn(command);
  ::close(terminal);
  if (!child) throw std::runtime_error("cannot run the product");
  child->wait();
  std::string text;
  char buffer[4096];
  // The terminal reports the end once the child, its last user, has gone.
  for (ssize_t got; (got = ::read(controller, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
  ::close(controller);
  return text;
}

TEST(LogColour, IsOnUnlessNoColorHoldsText) {
  ServiceHome home;
  const std::string escape = "\x1b[";
  EXPECT_NE(terminal_output(home, std::nullopt).find(escape), std::string::npos);
  EXPECT_NE(terminal_output(home, "").find(escape), std::string::npos);
  const auto plain = terminal_output(home, "1");
  EXPECT_NE(plain.find(kPlaceWarning), std::string::npos) << plain;
  EXPECT_EQ(plain.find(escape), std::string::npos) << plain;
}

}  // namespace
