#include "relay/browser/keeper/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/env/environment.hpp"
#include "base/http/listener.hpp"
#include "base/os_error.hpp"
#include "base/process/child.hpp"
#include "relay/browser/keeper/serve.hpp"

namespace relay::browser::keeper {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using base::fs::UniqueFd;

// How long a browser whose pipe has closed gets to end before it is killed.
constexpr std::chrono::milliseconds kBrowserEnd{10'000};
// The browser's messages are what its clients asked for: none is too long to pass on.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The one line the relay waits for. Standard output is let go afterwards, so that the relay's end of
// it closes and nothing later can block on it.
void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

int fail(const std::string& reason) {
  report(reason);
  return 1;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The socket file as it was bound, so that a keeper that ends removes its own socket and never the one a
// newer keeper bound at the same path meanwhile.
struct BoundSocket {
  fs::path path;
  struct stat bound {};

  void remove() const {
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == bound.st_dev && now.st_ino == bound.st_ino) ::unlink(path.c_str());
  }
};

asio::awaitable<void> until_told_to_end() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGTERM, SIGINT);
  (void)co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Serves until the browser ends, or until the keeper is told to end: serve then unwinds and closes
// the pipe, which ends the browser.
asio::awaitable<void> keep(UniqueFd listener, MessageStream to_browser, MessageStream from_browser) {
  using namespace asio::experimental::awaitable_operators;
  (void)co_await (serve(std::move(listener), std::move(to_browser), std::move(from_browser)) || until_told_to_end());
}

}  // namespace

int run(std::span<const std::string> arguments) {
  if (arguments.size() < 2) return fail("usage: " + std::string(kRole) + " SOCKET BROWSER [ARGUMENT ...]");
  const fs::path socket = arguments[0];
  const fs::path program = arguments[1];
  ::umask(077);
  // A keeper that was killed leaves its socket behind; nothing answers on it any more.
  std::error_code ignored;
  fs::remove(socket, ignored);
  auto listener = base::http::Listener::bind_unix(socket);
  if (!listener) return fail("the browser's socket cannot listen: " + base::os_error_text(listener.error()));
  BoundSocket bound{socket};
  if (::stat(socket.c_str(), &bound.bound) != 0) return fail("the browser's socket: " + base::last_os_error_text());

  auto down = make_pipe();  // the browser reads it as descriptor 3
  auto up = make_pipe();    // the browser writes it as descriptor 4
  if (!down || !up) return fail(base::last_os_error_text());
  base::process::Command command;
  command.program = program;
  command.arguments.assign(arguments.begin() + 2, arguments.end());
  command.environment = base::env::current_environment();
  command.stdin_stream = base::process::Redirect::null();
  command.stdout_stream = base::process::Redirect::null();
  command.stderr_stream = base::process::Redirect::null();
  command.extra_descriptors = {down->read.get(), up->write.get()};
  auto browser = base::process::spawn(command);
  if (!browser) {
    bound.remove();
    return fail(program.string() + " did not start: " + base::os_error_text(browser.error()));
  }
  down->read.reset();
  up->write.reset();
  report(std::to_string(browser->pid()));

  {
    base::async::Runtime runtime(1);
    auto to_browser = MessageStream::open(runtime.executor(), std::move(down->write), kNoLimit);
    auto from_browser = MessageStream::open(runtime.executor(), std::move(up->read), kNoLimit);
    if (to_browser && from_browser) {
      base::async::block_on(runtime.executor(),
                            keep(listener->release(), std::move(*to_browser), std::move(*from_browser)));
    }
  }
  bound.remove();
  pollfd ended{browser->exit_descriptor(), POLLIN, 0};
  (void)::poll(&ended, 1, static_cast<int>(kBrowserEnd.count()));
  // Reaped, or killed first when it is still there.
  browser->kill_and_reap();
  return 0;
}

}  // namespace relay::browser::keeper
