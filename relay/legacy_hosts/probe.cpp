/*
 * Connects to one socket, checks the user at the other end, splits the connection into a reading
 * and a writing socket, and waits for the first line. The first step that fails ends the probe
 * with its reason as a value. On success the agent and the reader leave together, so what was read
 * past the hello is not lost.
 */
#include "relay/legacy_hosts/probe.hpp"

#include <boost/asio/this_coro.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/net/peer_credentials.hpp"
#include "base/os_error.hpp"
#include "relay/legacy_hosts/hello.hpp"

namespace asio = boost::asio;

namespace relay::legacy_hosts {
namespace {

// Owns `fd` from the call on: a failed assign leaves it outside the socket, so it is closed here.
std::expected<base::net::UnixSocket, std::string> socket_over(const asio::any_io_executor& executor, int fd) {
  base::net::UnixSocket socket(executor);
  boost::system::error_code error;
  socket.assign(asio::local::stream_protocol(), fd, error);
  if (!error) return socket;
  ::close(fd);
  return std::unexpected(base::os_error_text(error.value()));
}

}  // namespace

asio::awaitable<ProbeResult> probe(std::filesystem::path socket, Timings timings) {
  auto connected = co_await base::net::connect_unix(socket);
  if (!connected) {
    // Refused means the socket file is there with no listener; only this result lets the scan
    // unlink it.
    if (connected.error() == std::errc::connection_refused) co_return Stale{};
    co_return Failed{base::os_error_text(connected.error())};
  }
  const auto peer = base::net::peer_credentials(connected->get());
  if (!peer || peer->uid != ::geteuid()) co_return Failed{"the host runs as another user"};

  // The reader has a descriptor of its own, so that it never shares a socket object with the writers.
  const int read_fd = ::fcntl(connected->get(), F_DUPFD_CLOEXEC, 0);
  if (read_fd < 0) co_return Failed{base::last_os_error_text()};
  const auto executor = co_await asio::this_coro::executor;
  auto reading = socket_over(executor, read_fd);
  if (!reading) co_return Failed{std::move(reading.error())};
  auto writing = socket_over(executor, connected->release());
  if (!writing) co_return Failed{std::move(writing.error())};
  HostReader reader(std::move(*reading));

  auto line = co_await base::async::with_deadline(reader.read_line(), std::chrono::steady_clock::now() + timings.hello);
  // Empty outside when the deadline passed, an error inside when the read failed.
  if (!line) co_return Failed{"no hello from the host"};
  if (!*line) co_return Failed{base::os_error_text(line->error())};
  auto hello = read_hello(without_line_end(**line));
  if (!hello) co_return Failed{std::move(hello.error())};
  // The host's pid comes from the socket's credentials, not from the hello, so check_pi measures
  // the named Pi against the actual peer.
  auto agent = std::make_shared<Agent>(std::move(hello->session_id), hello->pid, peer->pid,
                                       std::make_shared<base::net::UnixSocket>(std::move(*writing)), timings.request);
  co_return Live{std::move(agent), std::move(reader)};
}

}  // namespace relay::legacy_hosts
