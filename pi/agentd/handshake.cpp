/*
 * Takes a freshly connected socket to a running client, or to a ConnectFailure that says why not.
 * The peer's user is checked first, then the daemon's hello is read under a deadline and its
 * protocol number picks the path: 1 goes on without authentication, 2 and 3 pass through
 * authenticate, and a higher one is replaced, or refused when the daemon is foreign. A connection
 * that gets through has its write side handed to the new client and its read side to
 * ClientInternals::start. Unless it is foreign, check_replacement then has the last word.
 */
#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <fmt/format.h>

#include "base/async/deadline.hpp"
#include "base/net/peer_credentials.hpp"
#include "pi/agentd/detail/internals.hpp"
#include "pi/agentd/frame.hpp"
#include "pi/agentd/replacement.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

using Clock = std::chrono::steady_clock;

namespace {

HandshakeOutcome fail(std::string message) {
  return std::unexpected(ConnectFailure{error::Error::general(std::move(message))});
}
HandshakeOutcome secret_refused(std::int32_t pid) { return std::unexpected(ConnectFailure{ConnectFailure::SecretRefused{pid}}); }

// Sends the spawn secret and reads the daemon's answer. Nothing is sent when this app holds no secret.
asio::awaitable<std::optional<HandshakeOutcome>> authenticate(UnixSocket& read_side, AgentdClient::WriteHalf& write_side,
                                                              const AgentdConfig& config, std::int32_t pid) {
  const auto secret = config.spawn_secret.current();
  if (!secret) co_return secret_refused(pid);
  nlohmann::json auth{{"secret", *secret}, {"t", "auth"}};
  auto frame = encode_frame(auth);
  if (!frame) co_return fail("agentd auth too large");
  // This view points into frame, which must stay alive until the write has been awaited.
  const std::string_view header(reinterpret_cast<const char*>(frame->header.data()), frame->header.size());
  const auto sent = co_await detail::write_all(write_side.socket, header, frame->body);
  if (!sent) co_return secret_refused(pid);

  // The outer result is empty when the deadline passed, and the inner one carries the read's own
  // failure.
  auto answer = co_await base::async::with_deadline(detail::read_frame(read_side), Clock::now() + config.timings.auth_answer);
  if (!answer) co_return fail("agentd auth timed out");
  if (!*answer) co_return secret_refused(pid);
  if (!accepts_secret(**answer)) co_return fail("agentd answered auth with another frame");
  co_return std::nullopt;
}

}  // namespace

namespace detail {

asio::awaitable<HandshakeOutcome> handshake(base::fs::UniqueFd socket, AgentdConfig config,
                                            std::filesystem::path socket_path, AgentdEventSink event_sink,
                                            StateSink state_sink, bool foreign, int relaunches) {
  // Whatever listens must be this user's: the secret goes to no one else, and the pid it names is
  // signalled only when it is the process at the other end of this very socket.
  const auto peer = base::net::peer_credentials(socket.get());
  // A failed credentials lookup ends the attempt just as another user's uid does, before anything
  // is read.
  if (!peer || peer->uid != ::geteuid())
    co_return fail(fmt::format("agentd on {} is not run by this user", socket_path.string()));
  auto [read_side, write_side] = split(std::move(socket), co_await asio::this_coro::executor);

  auto first = co_await base::async::with_deadline(read_frame(read_side), Clock::now() + config.timings.hello);
  if (!first) co_return fail("agentd hello timed out");
  if (!*first) {
    // A stream that closes before a whole hello arrived keeps a reason of its own, so callers can
    // tell it from a malformed hello.
    if (first->error().kind == FrameReadError::Kind::early_eof)
      co_return std::unexpected(ConnectFailure{ConnectFailure::EarlyEof{}});
    co_return fail("agentd hello: " + first->error().message);
  }
  auto decoded = core::read::from_value<AgentdHello>(**first);
  if (!decoded) co_return fail("agentd hello: " + decoded.error().message);
  AgentdHello hello = std::move(*decoded);
  if (hello.t != "hello" || hello.protocol == 0) co_return fail(fmt::format("unsupported agentd protocol {}", hello.protocol));
  // The pid in the hello is only the daemon's word, so it is compared with the pid of the socket's
  // peer. A pid of 0 skips this comparison.
  if (hello.pid != 0 && hello.pid != peer->pid)
    co_return fail(fmt::format("agentd on {} names process {} but process {} serves it", socket_path.string(), hello.pid,
                               peer->pid));

  if (hello.protocol == 1) {
    // Protocol 1 has no authentication step: a daemon reporting this app's own version ends as
    // SecretRefused, one of another version goes on.
    if (hello.agentd == config.app_version) co_return secret_refused(hello.pid);
  } else if (hello.protocol <= 3) {
    auto refused = co_await authenticate(read_side, *write_side, config, hello.pid);
    // An engaged optional is the failure to pass on; an empty one lets the handshake continue.
    if (refused) co_return std::move(*refused);
  } else if (foreign) {
    co_return fail(fmt::format("agentd on {} speaks protocol {}", socket_path.string(), hello.protocol));
  } else {
    const std::int32_t pid = hello.pid;
    {
      // Moving both halves into this block closes the connection at its end. Otherwise the
      // coroutine would hold it open during the whole replacement below.
      auto released_read = std::move(read_side);
      auto released_write = std::move(write_side);
    }
    co_return co_await replace_newer_protocol(pid, std::move(config), std::move(event_sink), std::move(state_sink),
                                              relaunches);
  }

  auto made = ClientInternals::make(std::move(config), std::move(socket_path), std::move(hello), std::move(write_side),
                                    std::move(event_sink), std::move(state_sink));
  // The client already owns the write side, so from here on this function must not touch the
  // socket.
  ClientInternals::start(made, std::move(read_side), co_await asio::this_coro::executor);
  if (foreign) co_return made;
  co_return co_await check_replacement(std::move(made), relaunches);
}

}  // namespace detail

asio::awaitable<HandshakeOutcome> AgentdClient::handshake(base::fs::UniqueFd socket, AgentdConfig config,
                                                          std::filesystem::path socket_path, AgentdEventSink event_sink,
                                                          StateSink state_sink, bool foreign) {
  // This is a plain function, not a coroutine: the arguments move into the inner coroutine at the
  // call, and the count of relaunches starts at 0.
  return detail::handshake(std::move(socket), std::move(config), std::move(socket_path), std::move(event_sink),
                           std::move(state_sink), foreign, 0);
}

}  // namespace pi::agentd
