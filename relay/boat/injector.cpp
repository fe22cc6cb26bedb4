/*
 * Feeds input events to a program on a VM through the standard input of an ssh process. start
 * launches ssh and takes over its input pipe, send writes one line per event into that pipe, and
 * stop kills the process. The object owns both the process and the pipe.
 */
#include "relay/boat/injector.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "base/async/blocking.hpp"
#include "relay/boat/injector_line.hpp"
#include "relay/boat/remote.hpp"

namespace relay::boat {

namespace {

// The closure holds the child by reference, so the child must stay in place until the wait is
// over.
boost::asio::awaitable<void> kill_and_reap(base::process::Child& ssh) {
  auto end = [&ssh] { ssh.kill_and_reap(); };
  co_await base::async::run_blocking(std::move(end));
}

}  // namespace

Injector::Injector(base::process::Child ssh, base::process::PipeStream input)
    : ssh_(std::move(ssh)), input_(std::move(input)) {}

boost::asio::awaitable<std::optional<Injector>> Injector::start(const Settings& settings, const SshTarget& target) {
  auto command = remote_command(settings, target, input_command());
  command.stdin_stream = base::process::Redirect::pipe();
  auto ssh = base::process::spawn(command);
  if (!ssh || !ssh->stdin_pipe()) co_return std::nullopt;
  auto input = base::process::PipeStream::open(co_await boost::asio::this_coro::executor, std::move(ssh->stdin_pipe()));
  // ssh already runs at this point, so it is ended and reaped before giving up.
  if (!input) {
    co_await kill_and_reap(*ssh);
    co_return std::nullopt;
  }
  co_return Injector(std::move(*ssh), std::move(*input));
}

boost::asio::awaitable<bool> Injector::send(const InputEvent& event) {
  const auto line = injector_line(event);
  co_return (co_await input_.write_all(line)).has_value();
}

boost::asio::awaitable<void> Injector::stop() { co_await kill_and_reap(ssh_); }

}  // namespace relay::boat
