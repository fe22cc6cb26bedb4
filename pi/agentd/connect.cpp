/*
 * Joins the daemon that listens on the configured socket, or starts one, and lets the handshake
 * turn the connection into a client. connect_or_launch tries the socket once: an answer goes
 * straight to the handshake, while silence leads to a spawn and to polling in connect_with_retry.
 * If a daemon that this call did not start fails the handshake, it may be replaced, and a failure
 * that remains ends whatever holds the socket before the error is returned. connect only joins
 * what is there and gives an empty client when nobody serves the socket.
 */
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <fmt/format.h>

#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/fs/read_file.hpp"
#include "base/net/peer_credentials.hpp"
#include "base/net/unix_socket.hpp"
#include "base/os_error.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "pi/agentd/detail/internals.hpp"
#include "pi/agentd/errors.hpp"
#include "pi/agentd/launch.hpp"
#include "pi/agentd/process_control.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

using Clock = std::chrono::steady_clock;
using ClientResult = std::expected<SharedClient, error::Error>;

namespace detail {

namespace {

// Taken by value because replace_extension changes the path in place: "agentd.sock" gives
// "agentd.lock" in the same folder.
std::filesystem::path lock_path_of(std::filesystem::path socket) { return socket.replace_extension("lock"); }

// The pid the daemon's lock file names, read afresh each time; none when it names none.
std::optional<std::int32_t> lock_owner(const std::filesystem::path& lock) {
  const auto text = base::fs::read_file(lock);
  if (!text || !base::text::is_valid_utf8(*text)) return std::nullopt;
  std::string_view number = base::text::trim_white_space(*text);
  // from_chars accepts no plus sign, so a single one is dropped here: "+42" reads as 42, while
  // "++42" is refused below.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || number.front() == '+' || (number.front() == '-' && number.size() == 1)) return std::nullopt;
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), pid);
  // The number must fill the whole trimmed text and fit 32 bits: "42x" stops before the end and
  // 3000000000 is out of range, so both name no pid.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return pid;
}

// A pid from the lock file is signalled only when it is our own daemon for this socket, never a
// stranger that inherited a stale pid.
asio::awaitable<void> end_lock_owner(std::int32_t pid, const std::filesystem::path& socket, const Timings& timings) {
  if (!serves_socket(pid, socket)) co_return;
  (void)co_await terminate(pid, timings);
}

// Writes `owner` only on success. The client returned then is empty, since the handshake builds
// the real one later.
asio::awaitable<ClientResult> launch(const AgentdConfig& config, const std::filesystem::path& socket,
                                     std::int32_t& owner) {
  auto spawn = [config, socket] { return spawn_detached(config, socket); };
  auto job = co_await base::async::run_blocking(std::move(spawn));
  // The outer result tells whether the job ran at all, the inner one whether the spawn worked.
  if (!job) co_return std::unexpected(error::Error::general("agentd launch task: " + job.error().message));
  if (!*job) co_return std::unexpected(job->error());
  owner = **job;
  co_return SharedClient();
}

asio::awaitable<HandshakeOutcome> connect_with_retry(std::optional<base::fs::UniqueFd> connection,
                                                     const AgentdConfig& config, const std::filesystem::path& socket,
                                                     std::optional<std::int32_t> owner, const AgentdEventSink& event_sink,
                                                     const StateSink& state_sink, int relaunches) {
  // A connection that is already open gets one handshake and no retry; its failure goes back to
  // connect_or_launch, which decides about a replacement.
  if (connection)
    co_return co_await handshake(std::move(*connection), config, socket, event_sink, state_sink, false, relaunches);
  const auto start = Clock::now();
  const auto not_ready = [] { return std::unexpected(ConnectFailure{error::Error::general("agentd did not become ready")}); };
  while (true) {
    // Chosen anew each round but counted from the one `start`. If `ready` were 5 s and
    // `ready_while_alive` 30 s, a daemon that dies after 12 s would end the wait at the next
    // round, as its limit falls back to 5 s.
    const auto limit = owner && process_alive(*owner) ? config.timings.ready_while_alive : config.timings.ready;
    const auto deadline = start + limit;
    if (Clock::now() >= deadline) co_return not_ready();
    auto connected = co_await base::async::with_deadline(base::net::connect_unix(socket), deadline);
    if (!connected) co_return not_ready();
    if (!*connected) {
      if (!base::net::nothing_answers(connected->error()))
        co_return std::unexpected(ConnectFailure{error::Error::general("agentd socket: " + base::os_error_text(connected->error()))});
      co_await base::async::sleep_for(config.timings.retry_pause);
      continue;
    }
    auto outcome = co_await handshake(std::move(**connected), config, socket, event_sink, state_sink, false, relaunches);
    // A link closed this early is treated like a socket nobody answers yet, and tried again until
    // the limit; other handshake failures end the loop.
    if (!outcome && std::holds_alternative<ConnectFailure::EarlyEof>(outcome.error().reason)) {
      co_await base::async::sleep_for(config.timings.retry_pause);
      continue;
    }
    co_return outcome;
  }
}

}  // namespace

asio::awaitable<ClientResult> connect_or_launch(AgentdConfig config, AgentdEventSink event_sink, StateSink state_sink,
                                                int relaunches) {
  const auto socket = config.socket();
  const auto lock = lock_path_of(socket);
  const Timings& timings = config.timings;
  std::optional<std::int32_t> owner;
  bool launched = false;
  std::optional<base::fs::UniqueFd> connection;

  // Sets `owner` and `launched` together, as the cleanup at the end relies on the pair. The lambda
  // is a named local because its coroutine uses the captures after it suspends.
  auto relaunch = [&]() -> asio::awaitable<std::optional<error::Error>> {
    std::int32_t pid = 0;
    auto started = co_await launch(config, socket, pid);
    if (!started) co_return started.error();
    owner = pid;
    launched = true;
    co_return std::nullopt;
  };

  auto first = co_await base::net::connect_unix(socket);
  if (first) {
    // The process at the other end of the socket is the one that holds it, whatever the lock file says.
    const auto peer = base::net::peer_credentials(first->get());
    const auto named = lock_owner(lock);
    // The lock's pid counts only when the peer has the same one: with 4242 in the lock and 5151 on
    // the socket, `owner` stays empty.
    if (named && peer && *named == peer->pid) owner = *named;
    connection = std::move(*first);
  } else if (base::net::nothing_answers(first.error())) {
    auto failed = co_await relaunch();
    if (failed) co_return std::unexpected(std::move(*failed));
  } else {
    co_return std::unexpected(error::Error::general("agentd socket: " + base::os_error_text(first.error())));
  }

  auto outcome = co_await connect_with_retry(std::move(connection), config, socket, owner, event_sink, state_sink, relaunches);
  if (!launched && !outcome) {
    // `reason` and `refused` point into `outcome`, so neither may be used once `outcome` is
    // assigned again.
    const auto& reason = outcome.error().reason;
    if (const auto* refused = std::get_if<ConnectFailure::SecretRefused>(&reason)) {
      // The refusing process is ended only if the lock names it too; a lock that names no pid
      // counts as a mismatch.
      if (lock_owner(lock) != refused->pid)
        co_return std::unexpected(error::Error::general("agentd refused this app's spawn secret and does not own its lock"));
      (void)co_await terminate(refused->pid, timings);
      auto failed = co_await relaunch();
      if (failed) co_return std::unexpected(std::move(*failed));
      outcome = co_await connect_with_retry(std::nullopt, config, socket, owner, event_sink, state_sink, relaunches);
    } else if (std::holds_alternative<ConnectFailure::EarlyEof>(reason)) {
      const auto named = lock_owner(lock);
      // With no live process named by the lock, a new daemon is started. A live one is not
      // replaced but remembered for the cleanup below.
      if (!named || !process_alive(*named)) {
        auto failed = co_await relaunch();
        if (failed) co_return std::unexpected(std::move(*failed));
        outcome = co_await connect_with_retry(std::nullopt, config, socket, owner, event_sink, state_sink, relaunches);
      } else if (!owner) {
        owner = *named;  // alive and named by the lock: it is what holds the socket without serving it
      }
    }
  }
  if (outcome) co_return std::move(*outcome);

  // Stop what holds the socket, then fail.
  if (owner) {
    // A pid from our own spawn needs no further check, whereas one learned from the lock must
    // first prove to serve this socket.
    if (launched) {
      (void)co_await terminate(*owner, timings);
    } else {
      co_await end_lock_owner(*owner, socket, timings);
    }
  }
  // Read again because the lock may name another process by now. An empty `owner` differs from any
  // pid, so a named process is then still looked at.
  const auto named = lock_owner(lock);
  if (named && named != owner) {
    co_await end_lock_owner(*named, socket, timings);
  }
  co_return std::unexpected(into_error(outcome.error()));
}

}  // namespace detail

asio::awaitable<ClientResult> AgentdClient::connect_or_launch(AgentdConfig config, AgentdEventSink event_sink,
                                                              StateSink state_sink) {
  return detail::connect_or_launch(std::move(config), std::move(event_sink), std::move(state_sink), 0);
}

asio::awaitable<ClientResult> AgentdClient::connect(AgentdConfig config, std::filesystem::path socket_path,
                                                    AgentdEventSink event_sink, StateSink state_sink) {
  auto connected = co_await base::net::connect_unix(socket_path);
  if (!connected) {
    if (base::net::nothing_answers(connected.error())) co_return SharedClient();
    co_return std::unexpected(error::Error::general("agentd socket: " + base::os_error_text(connected.error())));
  }
  auto outcome = co_await detail::handshake(std::move(*connected), std::move(config), std::move(socket_path),
                                            std::move(event_sink), std::move(state_sink), true, 0);
  if (outcome) co_return std::move(*outcome);
  // A daemon that hangs up during the handshake counts as absent here, not as an error.
  if (std::holds_alternative<ConnectFailure::EarlyEof>(outcome.error().reason)) co_return SharedClient();
  co_return std::unexpected(into_error(outcome.error()));
}

}  // namespace pi::agentd
