#pragma once
// The relay's parts made and wired together, once, at start-up. Never fails: every step that touches a
// file falls back (see assemble.cpp). Blocks on files and the database; called before the relay's
// listener starts. `executor` runs the session manager's tasks.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pi/agentd/config.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/assets/source.hpp"
#include "relay/auth/tickets.hpp"
#include "relay/boat/settings.hpp"
#include "relay/browser/settings.hpp"
#include "relay/connections/settings.hpp"
#include "relay/gmail/settings.hpp"
#include "relay/mcp/settings.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/simulator/settings.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/timings.hpp"
#include "relay/voice/timings.hpp"
#include "relay/windows/service.hpp"
#include "store/config.hpp"
#include "store/group.hpp"
#include "store/paths.hpp"
#include "store/processes.hpp"
#include "store/secret_store.hpp"

namespace relay::server {

struct RelayOptions {
  store::AppConfig config;
  store::SupportPaths paths;
  std::optional<std::filesystem::path> pi_path;  // given: the Pi executable, and no search
  std::optional<pi::agentd::AgentdConfig> agentd;
  std::optional<std::string> pi_version_url;
  std::optional<std::filesystem::path> cli_config;  // absent without a home folder
  gmail::Endpoints gmail_endpoints;  // Google's unless a test points them elsewhere
  gmail::Timings gmail_timings;
  boat::Settings boat;               // the sandbox VMs' programs, addresses and waits
  browser::BrowserSettings browser;  // the browser's search and waits
  mcp::Settings mcp_settings;
  simulator::Settings simulator;  // the simulator tool and its waits
  connections::Settings connections;  // the panel's probed programs, terminal and waits
  // The OpenCode Zen service's base URL, asked to check a key before it is stored.
  std::string opencode_url = "https://opencode.ai/zen/v1";
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_timeout{90'000};
  // Where the container tool may be installed, first found wins.
  std::vector<std::filesystem::path> container_tools = store::ProbeSettings{}.container_tools;
  assets::SharedAssetSource assets;
  std::shared_ptr<store::GroupStore> group;    // none: no machine group
  windows::SharedWindowService windows;        // none: started without one
  remote_access::InterfaceSource interfaces;   // none: the system's
  std::unique_ptr<store::ProcessProbe> probe;  // none: the system's
  store::SharedSecretStore secrets;            // none: started without one
  auth::CookieLimits cookies;  // the HUD cookies each device keeps
  state::Timings timings;
  voice::Timings voice_timings;
  state::WallClock wall_clock;  // none: the system's
};

// The session lookup handed to the session manager: every chat belongs to the agent daemon.
class EmptyLookup : public pi::SessionLookup {
 public:
  std::expected<std::filesystem::path, pi::error::Error> find(const std::string& session_id) const override;
};

std::shared_ptr<state::RelayState> assemble(boost::asio::any_io_executor executor, RelayOptions options);

}  // namespace relay::server
