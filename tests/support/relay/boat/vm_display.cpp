#include "tests/support/relay/boat/vm_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/process/run.hpp"

namespace test_support::boat {

namespace {

constexpr const char* kTurnFile = "/tmp/pelorin-test-display-0.lock";

base::process::Command x_command(const char* program, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.environment = {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", ":0"}};
  return command;
}

// The X server's lock file names its process; a lock of a server that has gone is taken over by Xvfb.
bool held_by_a_live_server() {
  std::ifstream lock("/tmp/.X0-lock");
  long pid = 0;
  if (!(lock >> pid) || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

VmDisplay::VmDisplay() {
  for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg", "/usr/bin/xdpyinfo", "/usr/bin/xdotool", "/usr/bin/python3"}) {
    if (::access(program, X_OK) != 0) throw std::runtime_error(std::string(program) + " is missing; run scripts/setup");
  }
  turn_ = base::fs::UniqueFd(::open(kTurnFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  int locked = -1;
  if (turn_) {
    do locked = ::flock(turn_.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) throw std::runtime_error(std::string("cannot take ") + kTurnFile + ": " + std::strerror(errno));
  if (held_by_a_live_server()) {
    unavailable_ = "display :0 is taken on this machine";
    return;
  }
  // Xvfb writes the display's number on its standard output once it takes connections.
  // A VM's desktop keeps its state between clients: without -noreset the server starts afresh, the
  // pointer back in the middle, each time its last client leaves.
  auto command = x_command("/usr/bin/Xvfb",
                           {":0", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-displayfd", "1"});
  command.own_process_group = true;
  command.stdout_stream = base::process::Redirect::pipe();
  command.stderr_stream = base::process::Redirect::null();
  auto child = base::process::spawn(command);
  if (!child) throw std::runtime_error("Xvfb did not start: " + child.error().message());
  xvfb_.emplace(std::move(*child));
  pollfd wait{xvfb_->stdout_pipe().get(), POLLIN, 0};
  char number[16] = {};
  if (::poll(&wait, 1, 20'000) != 1 || ::read(xvfb_->stdout_pipe().get(), number, sizeof number - 1) <= 0) {
    xvfb_.reset();
    throw std::runtime_error("Xvfb did not take display :0");
  }
}

VmDisplay::~VmDisplay() {
  if (!xvfb_) return;
  // Asked to end, Xvfb removes its lock file and socket, so the next test finds display :0 free.
  xvfb_->signal(SIGTERM);
  xvfb_->wait();
}

std::string VmDisplay::pointer() const {
  const auto ran = base::process::run(x_command("/usr/bin/xdotool", {"getmouselocation"}));
  if (!ran || !ran->status.success()) return "xdotool failed";
  return ran->out.substr(0, ran->out.find(" screen:"));
}

}  // namespace test_support::boat
