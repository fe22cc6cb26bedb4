/*
 * Decides whether a running daemon is kept, and relaunches it when not. A daemon that passed the
 * handshake is compared by version and build, then kept, asked to restart once idle, or shut down;
 * one with a newer protocol is ended by its pid. Both replacements go through relaunch, whose
 * growing count stops the cycle.
 */
#include "pi/agentd/replacement.hpp"

#include "base/log.hpp"
#include "pi/agentd/detail/internals.hpp"
#include "pi/agentd/errors.hpp"
#include "pi/agentd/process_control.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

namespace {

// A relaunched daemon that still differs misreports itself; replacing it again would never end.
constexpr int kRelaunchLimit = 1;

// The first handshake comes with 0, which is below the limit of 1, so one relaunch follows with 1;
// a second mismatch then stops there.
asio::awaitable<HandshakeOutcome> relaunch(AgentdConfig config, AgentdEventSink event_sink, StateSink state_sink,
                                           int relaunches) {
  auto fresh = co_await detail::connect_or_launch(std::move(config), std::move(event_sink), std::move(state_sink), relaunches + 1);
  if (!fresh) co_return std::unexpected(ConnectFailure{std::move(fresh.error())});
  co_return std::move(*fresh);
}

// Yes only when this app's build identity is known and differs from the daemon's.
bool build_differs(std::optional<std::string> own_build, const AgentdClient& client) {
  return own_build && *own_build != client.hello().build;
}

}  // namespace

asio::awaitable<HandshakeOutcome> check_replacement(SharedClient client, int relaunches) {
  const AgentdHello& hello = client->hello();
  // A daemon that gives no build is judged by its version alone.
  const bool other_build = !hello.build.empty() && build_differs(client->config().build(), *client);
  if (hello.agentd == client->config().app_version && !other_build) co_return client;
  if (relaunches >= kRelaunchLimit) {
    base::log::get("pi")->warn("agentd on {} still reports another version after a relaunch; keeping it",
                               client->socket_path().string());
    co_return client;
  }
  const Timings& timings = client->config().timings;
  // A busy daemon keeps its work: it is only asked to restart later, and the client is returned
  // whatever it answers.
  if (hello.busy) {
    (void)co_await client->call(std::string("agentd.restartWhenIdle"), nlohmann::json::object(), timings.restart_when_idle);
    co_return client;
  }
  auto stopped = co_await client->shutdown(timings.replace_shutdown);
  if (!stopped) co_return std::unexpected(ConnectFailure{std::move(stopped.error())});
  // Config and sinks are taken out before the reset, which gives up this function's hold on the
  // old client; hello and timings must not be used after it.
  AgentdConfig config = client->config();
  auto event_sink = client->event_sink();
  auto state_sink = client->state_sink();
  client.reset();
  co_return co_await relaunch(std::move(config), std::move(event_sink), std::move(state_sink), relaunches);
}

asio::awaitable<HandshakeOutcome> replace_newer_protocol(std::int32_t pid, AgentdConfig config, AgentdEventSink event_sink,
                                                         StateSink state_sink, int relaunches) {
  // Unlike above, there is no client to fall back on, so the limit is a failure.
  if (relaunches >= kRelaunchLimit)
    co_return std::unexpected(ConnectFailure{error::Error::general("agentd still speaks a newer protocol after a relaunch")});
  // A pid below 2 counts as already ended, so the relaunch follows without a signal. The config is
  // moved only after this wait, which uses its timings by reference.
  auto ended = co_await terminate(pid, config.timings);
  if (!ended) co_return std::unexpected(ConnectFailure{ended.error()});
  co_return co_await relaunch(std::move(config), std::move(event_sink), std::move(state_sink), relaunches);
}

}  // namespace pi::agentd
