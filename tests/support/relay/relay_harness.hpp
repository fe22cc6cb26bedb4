#pragma once
// The relay for end-to-end tests: a real relay state on a support folder, served on 127.0.0.1 as the
// coding service serves it. Peers are always loopback; with `peer_header` an outermost
// layer takes the peer address from "x-harness-peer" (and removes it), so tests reach the address
// classes without traffic from other addresses. The product has no such layer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "base/async/runtime.hpp"
#include "pi/agentd/config.hpp"
#include "relay/auth/tickets.hpp"
#include "relay/boat/settings.hpp"
#include "relay/browser/settings.hpp"
#include "relay/connections/settings.hpp"
#include "relay/gmail/settings.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/simulator/settings.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/voice/timings.hpp"
#include "relay/windows/service.hpp"
#include "store/group.hpp"
#include "store/secret_store.hpp"
#include "tests/support/relay/browser_keeper.hpp"

namespace test_support::relay {

inline constexpr std::string_view kPeerHeader = "x-harness-peer";

struct HarnessOptions {
  std::filesystem::path support{};  // made when missing
  std::string key{};              // the relay master key; empty: a new random one
  std::uint16_t port = 0;         // 0: the system chooses
  std::optional<std::filesystem::path> frontend{};  // none: no front-end files
  std::optional<std::vector<boost::asio::ip::address_v4>> interfaces{};  // none: the system's
  bool peer_header = false;
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_timeout{90'000};
  std::optional<pi::agentd::AgentdConfig> agentd{};  // none: the relay starts no daemon of its own
  std::shared_ptr<store::GroupStore> group{};
  ::relay::windows::SharedWindowService windows{};  // none: the relay has no window service
  std::optional<std::string> opencode_url{};  // none: the product's default
  ::relay::boat::Settings boat{};             // the sandbox VMs' programs, addresses and waits
  ::relay::gmail::Endpoints gmail_endpoints{};  // Google's unless a test points them at a fake
  ::relay::gmail::Timings gmail_timings{};
  store::SharedSecretStore secrets{};           // none: the relay has no secret store
  ::relay::simulator::Settings simulator{};  // the simulator tool, a fake in tests
  ::relay::connections::Settings connections{};  // the panel's probed programs, terminal and waits
  std::optional<std::string> pi_version_url{};   // none: the Pi card asks for no latest version
  std::optional<std::filesystem::path> cli_config{};  // the command-line tool's configuration
  ::relay::voice::Timings voice_timings{};
  // The browser's search, keeper and waits.
  ::relay::browser::BrowserSettings browser = test_support::browser_settings();
  ::relay::auth::CookieLimits cookies{};        // the HUD cookies each device keeps
};

class RelayHarness {
 public:
  // Throws when 127.0.0.1 cannot be bound or the support folder cannot be made.
  explicit RelayHarness(HarnessOptions options);
  ~RelayHarness();
  RelayHarness(const RelayHarness&) = delete;
  RelayHarness& operator=(const RelayHarness&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  ::relay::state::RelayState& state() { return *state_; }

  // The relay's orderly shutdown; `keep_agents` leaves its daemons running.
  void shutdown(bool keep_agents);

 private:
  std::string key_;
  std::uint16_t port_ = 0;
  base::async::Runtime runtime_{4};
  std::shared_ptr<::relay::state::RelayState> state_;
  std::optional<::relay::server::RelayServer> server_;  // none once shut down
};

}  // namespace test_support::relay
