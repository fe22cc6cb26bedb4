/*
 * Brings up a relay on loopback in a fixed order: bind the port, move the harness options into the
 * relay's own, create the folders, assemble the state and serve it on runtime_. A failure to get a
 * key, bind or create the folders throws std::runtime_error. shutdown ends the serving once, and
 * the destructor falls back on it for tests that never call it.
 */
#include "tests/support/relay/relay_harness.hpp"

#include <stdexcept>
#include <utility>

#include "base/async/block_on.hpp"
#include "base/crypto/random.hpp"
#include "relay/assets/directory_assets.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/server/assemble.hpp"

namespace test_support::relay {

namespace {

// A given key is used unchanged; only an empty one is replaced by a random key.
std::string master_key(std::string given) {
  if (!given.empty()) return given;
  auto key = base::crypto::random_hex(24);
  if (!key) throw std::runtime_error("relay harness: no random key: " + key.error().message());
  return std::move(*key);
}

base::http::Listener bind_loopback(std::uint16_t port) {
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", port);
  if (!listener) throw std::runtime_error("relay harness cannot bind 127.0.0.1: " + listener.error().message());
  return std::move(*listener);
}

boost::asio::awaitable<base::http::Response> peer_from_header(base::http::Request& request,
                                                              const base::http::Next& next) {
  // Without the header the request keeps the peer it came with. The value is copied into the new
  // peer before the header is removed, and the port becomes 0 because the header carries none.
  if (const auto peer = request.headers.get(kPeerHeader)) {
    request.peer = base::http::TcpPeer{std::string(*peer), 0};
    request.headers.remove(kPeerHeader);
  }
  co_return co_await next(request);
}

}  // namespace

RelayHarness::RelayHarness(HarnessOptions options) : key_(master_key(std::move(options.key))) {
  // Bound first because port 0 lets the system choose, and both the relay's config and the
  // daemon's relay_url need the number really in use. If the system picks 40123, relay_url ends in
  // 40123, not 0.
  auto listener = bind_loopback(options.port);
  port_ = listener.port();
  ::relay::server::RelayOptions relay;
  relay.config.port = port_;
  relay.config.token = key_;
  relay.paths = {.support = options.support,
                 .legacy = options.support / "former-support",
                 .sessions = options.support / "sessions"};
  relay.pi_path = options.support / "pi";
  // Has to be set before the next line moves the agentd options away.
  if (options.agentd) options.agentd->relay_url = "http://127.0.0.1:" + std::to_string(port_);
  relay.agentd = std::move(options.agentd);
  relay.ping_interval = options.ping_interval;
  relay.idle_timeout = options.idle_timeout;
  if (options.frontend) relay.assets = std::make_shared<::relay::assets::DirectoryAssets>(*options.frontend);
  relay.group = std::move(options.group);
  relay.windows = std::move(options.windows);
  if (options.opencode_url) relay.opencode_url = std::move(*options.opencode_url);
  relay.boat = std::move(options.boat);
  relay.browser = std::move(options.browser);
  relay.gmail_endpoints = std::move(options.gmail_endpoints);
  relay.gmail_timings = options.gmail_timings;
  relay.secrets = std::move(options.secrets);
  relay.simulator = std::move(options.simulator);
  relay.connections = std::move(options.connections);
  relay.pi_version_url = std::move(options.pi_version_url);
  relay.cli_config = std::move(options.cli_config);
  relay.voice_timings = std::move(options.voice_timings);
  relay.cookies = options.cookies;
  if (options.interfaces) relay.interfaces = ::relay::remote_access::fixed_interfaces(std::move(*options.interfaces));
  // The folders must exist before assemble, and relay is moved from right after this.
  if (auto made = relay.paths.ensure_tree(); !made)
    throw std::runtime_error("relay harness: support folder: " + made.error().message());
  state_ = ::relay::server::assemble(runtime_.executor(), std::move(relay));
  // The server shares state_ with the harness, so state() reaches the same object that answers
  // requests. Without peer_header an empty middleware is passed and peers stay loopback.
  server_ = ::relay::server::RelayServer::serve(runtime_.executor(), state_, std::move(listener), {},
                                                options.peer_header ? peer_from_header : base::http::Middleware{});
}

// The shutdown runs in the destructor's body, while runtime_ still exists to drive it. Daemons are
// left running unless the test called shutdown(false) earlier.
RelayHarness::~RelayHarness() { shutdown(true); }

void RelayHarness::shutdown(bool keep_agents) {
  // A second call ends here, which makes the destructor harmless after an explicit shutdown.
  if (!server_) return;
  auto server = std::move(*server_);
  // Cleared before the blocking wait, so the harness already counts as shut down if that wait
  // throws.
  server_.reset();
  base::async::block_on(runtime_.executor(), ::relay::server::RelayServer::shutdown(std::move(server), keep_agents));
}

}  // namespace test_support::relay
