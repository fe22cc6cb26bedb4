#include "mac/x11/connection.hpp"

#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <set>

#include "base/log.hpp"
#include "base/sync/locked.hpp"
#include "mac/x11/xlib.hpp"

namespace mac::x11 {

// The errors of one held display, caught on the thread that holds it.
struct Connection::Held::Trap {
  Display* display = nullptr;
  std::optional<XErrorEvent> first;
  Trap* outer = nullptr;
};

namespace {

thread_local Connection::Held::Trap* current_trap = nullptr;

// The handler another library of the process set before us, for errors on displays it owns.
std::atomic<XErrorHandler> chained = nullptr;
XErrorHandler xlib_default = nullptr;  // Xlib's own, which ends the process: never chained to

int on_x_error(Display* display, XErrorEvent* event) {
  for (auto* trap = current_trap; trap != nullptr; trap = trap->outer) {
    if (trap->display != display) continue;
    if (!trap->first) trap->first = *event;
    return 0;
  }
  if (auto other = chained.load()) return other(display, event);
  return 0;
}

// Our connections: a lost one must not end the process.
base::sync::Locked<std::set<Display*>> ours{"our displays"};

bool is_ours(Display* display) { return ours.lock()->contains(display); }

std::atomic<XIOErrorHandler> chained_io = nullptr;

// Xlib's own handler for a lost connection ends the process; for ours the connection's exit handler
// (Connection::on_lost) runs next instead, and returns.
int on_io_error(Display* display) {
  if (is_ours(display)) return 0;
  if (auto other = chained_io.load()) return other(display);
  return 0;
}

// Xlib keeps one error handler and one lost-connection handler for the process; a toolkit may install
// its own after us, so ours go back in before each held call, and theirs are kept for their displays.
void install_error_handlers() {
  static std::once_flag first;
  std::call_once(first, [] {
    xlib().XInitThreads();
    const XErrorHandler before = xlib().XSetErrorHandler(nullptr);  // Xlib's own is in place after this
    xlib_default = xlib().XSetErrorHandler(on_x_error);
    if (before != xlib_default) chained = before;
    chained_io = xlib().XSetIOErrorHandler(on_io_error);
  });
  const XErrorHandler previous = xlib().XSetErrorHandler(on_x_error);
  if (previous != on_x_error && previous != xlib_default) chained = previous;
  const XIOErrorHandler previous_io = xlib().XSetIOErrorHandler(on_io_error);
  if (previous_io != on_io_error) chained_io = previous_io;
}

}  // namespace

std::shared_ptr<Connection> Connection::open(const std::string& name) {
  if (const auto& loaded = load_xlib(); !loaded) {
    static std::once_flag told;
    std::call_once(told, [&] { base::log::get("mac")->warn("no X display: {}", loaded.error()); });
    return nullptr;
  }
  install_error_handlers();
  Display* display = xlib().XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  std::shared_ptr<Connection> connection(new Connection(display));
  xlib().XSetIOErrorExitHandler(display, &Connection::on_lost, connection.get());
  ours.lock()->insert(display);
  return connection;
}

void Connection::on_lost(Display*, void* connection) {
  // Returning instead of exiting leaves the display marked broken; Xlib then does nothing with it.
  // Nothing else happens here: this may run while the process ends, with its logging gone.
  static_cast<Connection*>(connection)->lost_ = true;
}

Connection::~Connection() {
  xlib().XCloseDisplay(display_);
  ours.lock()->erase(display_);
}

Connection::Held Connection::hold() { return Held(*this); }

Connection::Held::Held(Connection& connection) : connection_(connection), lock_(connection.mutex_) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &signals_before_);
  install_error_handlers();
  trap_ = std::make_unique<Trap>(Trap{.display = connection.display_, .first = std::nullopt, .outer = current_trap});
  current_trap = trap_.get();
}

Connection::Held::~Held() {
  if (!connection_.lost_) xlib().XSync(display(), False);
  if (connection_.lost_ && !connection_.loss_reported_.exchange(true)) {
    base::log::get("mac")->warn("the X server went away");
  }
  current_trap = trap_->outer;
  // A write to a server that went away raised SIGPIPE for this thread alone: take it back.
  sigset_t pipe_signal, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&signals_before_, SIGPIPE) == 0) {
    const timespec now{0, 0};
    ::sigtimedwait(&pipe_signal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &signals_before_, nullptr);
}

unsigned long Connection::Held::root() const { return DefaultRootWindow(display()); }

unsigned long Connection::Held::atom(const std::string& name) {
  auto& atoms = connection_.atoms_;
  if (const auto found = atoms.find(name); found != atoms.end()) return found->second;
  const Atom made = xlib().XInternAtom(display(), name.c_str(), False);
  if (made != None) atoms.emplace(name, made);
  return made;
}

std::optional<XError> Connection::Held::errors() {
  if (!connection_.lost_) xlib().XSync(display(), False);
  if (connection_.lost_) return XError{.code = 0, .request = 0, .text = "the X server went away"};
  const auto first = std::exchange(trap_->first, std::nullopt);
  if (!first) return std::nullopt;
  char text[256] = {};
  xlib().XGetErrorText(display(), first->error_code, text, sizeof text);
  return XError{.code = first->error_code, .request = first->request_code, .text = text};
}

}  // namespace mac::x11
