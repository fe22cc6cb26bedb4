#include "tests/support/mac/xvfb.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/base/patience.hpp"
#include "tests/support/base/programs.hpp"

namespace test_support::mac {
namespace {

constexpr std::chrono::milliseconds kStart{20'000};
constexpr int kStopMs = 10'000;
constexpr int kFirstDisplay = 10;
constexpr int kDisplaysTried = 200;

// The display number Xvfb writes, with a newline, once it accepts clients; empty when it ends first.
std::string announced_number(int fd) {
  std::string number;
  char byte;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(patient(kStart).count())) != 1 || ::read(fd, &byte, 1) != 1) return {};
    if (byte == '\n') return number;
    if (!std::isdigit(static_cast<unsigned char>(byte))) return {};
    number += byte;
  }
}

}  // namespace

Xvfb::Xvfb(XvfbOptions options) {
  // Display :0 stays free for the VM desktop fake, which must be :0; left to pick the lowest free
  // number itself, Xvfb would take it whenever no such test held it at that moment.
  for (int display = kFirstDisplay; display < kFirstDisplay + kDisplaysTried; ++display) {
    std::vector<std::string> arguments = {":" + std::to_string(display), "-displayfd", "1", "-nolisten", "tcp",
                                          "-noreset", "-screen", "0",
                                          std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"};
    if (!options.composite) arguments.insert(arguments.end(), {"-extension", "Composite"});
    auto command = test_support::command("Xvfb", arguments);
    command.own_process_group = true;
    // A test that crashes or is killed takes its server with it; its helper windows then lose their
    // display and end too.
    command.end_with_parent = true;
    command.stdout_stream = base::process::Redirect::pipe();
    command.stderr_stream = base::process::Redirect::null();
    auto started = base::process::spawn(command);
    if (!started) throw std::runtime_error("cannot start Xvfb: " + started.error().message());
    server_.emplace(std::move(*started));
    const std::string number = announced_number(server_->stdout_pipe().get());
    if (!number.empty()) {
      display_ = ":" + number;
      variable_.emplace("DISPLAY", display_);
      return;
    }
    // Another server holds this number: this one has ended (or is ended here); try the next.
    server_.reset();
  }
  throw std::runtime_error("Xvfb did not announce its display");
}

Xvfb::~Xvfb() {
  if (!server_) return;
  // Asked to end, the server removes its socket and lock file; the Child kills what is left.
  server_->signal(SIGTERM);
  pollfd ended{server_->exit_descriptor(), POLLIN, 0};
  ::poll(&ended, 1, kStopMs);
}

}  // namespace test_support::mac
