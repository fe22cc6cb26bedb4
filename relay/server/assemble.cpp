/*
 * Builds the relay's services in dependency order and returns them joined in one RelayState. Agent
 * events of the session manager and of the legacy hosts go through one sink into one channel, the
 * daemon's state frames through a second, and both receiving ends leave in the state for whoever
 * drains them. Options are copied while a later step still reads them and moved into their owner
 * at the last use, so steps cannot be reordered freely. The hub is shared by the sessions and the
 * state, while the browser's callback holds it weakly.
 */
#include "relay/server/assemble.hpp"

#include <system_error>
#include <utility>

#include "base/async/unbounded_channel.hpp"
#include "base/log.hpp"
#include "pi/documents/service.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/boat/service.hpp"
#include "relay/browser/service.hpp"
#include "relay/code/presentation.hpp"
#include "relay/connections/latest_pi_version.hpp"
#include "relay/gmail/service.hpp"
#include "relay/hub/hub.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/simulator/helper_folder.hpp"
#include "relay/simulator/service.hpp"
#include "relay/state/access.hpp"
#include "relay/state/agent_events.hpp"
#include "relay/state/live_runs.hpp"
#include "relay/state/make_sessions.hpp"
#include "relay/state/settings.hpp"
#include "relay/voice/service.hpp"
#include "store/chat_state.hpp"
#include "store/code/store.hpp"
#include "store/devices.hpp"

namespace relay::server {

namespace {

using state::AgentEvent;

std::string local_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// Both attempts use the same token and the same time, so the fallback differs from the first try
// only in having no file.
std::shared_ptr<store::DeviceStore> open_devices(const RelayOptions& options) {
  const auto now = store::Clock::now();
  auto opened = store::DeviceStore::open(options.paths.support / "devices.json", options.config.token, now);
  if (opened) return std::move(*opened);
  base::log::get("relay")->warn("device store unavailable: {}", opened.error().message());
  // An empty path keeps the store in memory: pairing changes live until the service stops.
  auto in_memory = store::DeviceStore::open({}, options.config.token, now);
  return std::move(*in_memory);  // a store without a file cannot fail to open
}

// When the relay is reachable over the LAN, the machine group learns its first address there.
void store_public_url(const RelayOptions& options, const RemoteAccess& remote_access) {
  // Without a group there is nothing to tell, and without LAN access no address is published.
  if (!options.group || !remote_access.allow_lan()) return;
  // Only the first address found is stored; when none is found the group keeps what it had.
  const auto urls = remote_access::network_urls_for(options.interfaces, options.config.port, true);
  if (!urls.empty()) options.group->set_public_url(urls.front());
}

// Empties several fields of `options`, but copies the config and paths, because assemble still
// reads the port and token afterwards. The wall clock is moved too, so later code takes it from
// the settings, where it is always callable.
std::shared_ptr<const state::Settings> settings_of(RelayOptions& options, std::filesystem::path pi_path) {
  return std::make_shared<const state::Settings>(state::Settings{
      .config = options.config,
      .paths = options.paths,
      .pi_path = std::move(pi_path),
      .pi_version_url = std::move(options.pi_version_url),
      .opencode_url = std::move(options.opencode_url),
      .ping_interval = options.ping_interval,
      .idle_timeout = options.idle_timeout,
      .container_tools = std::move(options.container_tools),
      .timings = options.timings,
      .wall_clock = options.wall_clock ? std::move(options.wall_clock)
                                       : state::WallClock([] { return std::chrono::system_clock::now(); }),
  });
}

}  // namespace

// Refuses every id, "abc" giving "session abc is owned by agentd", so the session manager never
// gets a file path from this lookup.
std::expected<std::filesystem::path, pi::error::Error> EmptyLookup::find(const std::string& session_id) const {
  return std::unexpected(pi::error::Error::refused("session " + session_id + " is owned by agentd"));
}

std::shared_ptr<state::RelayState> assemble(boost::asio::any_io_executor executor, RelayOptions options) {
  const auto support = options.paths.support;
  std::error_code error;
  // Runs before any store is opened under the support folder. The error_code overload does not
  // throw, so an unreadable legacy path counts as absent, and a failed migration does not stop the
  // start.
  if (std::filesystem::is_directory(options.paths.legacy, error)) (void)options.paths.migrate_legacy();

  // Filled in before store_public_url and Access use it, so both work from the same source.
  if (!options.interfaces) options.interfaces = remote_access::system_interfaces();
  std::shared_ptr<store::ProcessProbe> probe = std::move(options.probe);
  if (!probe) probe = std::make_shared<store::SystemProbe>();
  auto chat_state = store::ChatStateStore::open(support / "chat-state.json");
  auto code =
      std::make_shared<store::code::CodeStore>(store::code::CodeStore::open(support / store::code::kDatabaseFileName));
  auto documents = std::make_shared<pi::documents::DocumentService>(support / "thread-documents");
  auto pi_path = options.pi_path ? *options.pi_path : store::paths::resolve_pi_path(options.config.pi_path);
  // Made ahead of the browser service and the sessions, which both need it.
  auto hub = std::make_shared<Hub>();
  auto devices = open_devices(options);
  (void)devices->disable_imported_peer_keys();

  // Unbounded, so the sinks below can hand a value on from plain callbacks without waiting for the
  // reader.
  auto [event_sender, events] = base::async::unbounded_channel<AgentEvent>();
  auto [frame_sender, state_events] = base::async::unbounded_channel<pi::agentd::StateFrame>();
  // A send after the receiver is gone drops the value: the relay is shutting down.
  pi::EventSink sink = [sender = std::move(event_sender)](const std::string& session_id,
                                                          const nlohmann::json& event) mutable {
    // Event and id are copied into the channel, since the sink gets them only by reference.
    sender.send({session_id, event});
  };
  pi::agentd::StateSink state_sink = [sender = std::move(frame_sender)](const pi::agentd::StateFrame& frame) mutable {
    sender.send(frame);
  };

  // Given the same sink as the session manager below, so events of both sources arrive in one
  // stream and are handled alike.
  auto legacy = std::make_shared<legacy_hosts::LegacyHosts>(support / "agents", sink);
  auto boat = boat::BoatService::create(support / "ssh", support / "boat.json", options.boat);
  auto browser = browser::BrowserService::create(
      support / "browser", options.config.port,
      [hub = std::weak_ptr<Hub>(hub)](const std::string& session_id, nlohmann::json event) {
        // The weak pointer keeps the callback from prolonging the hub's life; once the hub is
        // gone, browser events are dropped.
        const auto target = hub.lock();
        if (!target) return;
        // Assigning by key to a JSON array or string would throw, so only objects are labelled,
        // overwriting any "type" or "sessionId" they had. Other values are broadcast as they came.
        if (event.is_object()) {
          event["type"] = "browser_changed";
          event["sessionId"] = session_id;
        }
        target->broadcast({session_id, std::move(event)});
      },
      options.browser);
  auto remote_access = std::make_shared<RemoteAccess>(RemoteAccess::open(support, options.group));
  auto gmail = std::make_shared<gmail::GmailService>(options.secrets, options.gmail_endpoints, options.gmail_timings);
  auto voice = voice::VoiceService::open(support, options.secrets, options.cli_config, std::move(options.voice_timings));
  // Must come before the group and the interfaces are moved into Access at the end.
  store_public_url(options, *remote_access);
  auto rpc = pi::RpcManager::create(
      std::move(executor), std::make_shared<EmptyLookup>(), sink,
      pi::ManagerConfig{
          .relay_url = local_url(options.config.port), .agentd = options.agentd, .state_sink = std::move(state_sink)});
  // Has to be settled before the simulator options are moved into the service; a folder given by
  // the caller is kept.
  if (options.simulator.helper_folder.empty()) options.simulator.helper_folder = simulator::helper_folder(support);
  auto simulator = simulator::SimulatorService::create(std::move(options.simulator));

  auto settings = settings_of(options, std::move(pi_path));
  // The copy of the pointer keeps the legacy hosts alive for as long as the sessions hold this
  // callback.
  auto legacy_running = [legacy](const std::string& session_id) { return legacy->running(session_id); };
  // Timings and clock come from the settings, not the options, whose clock settings_of has already
  // taken.
  auto sessions = state::make_sessions(hub, std::move(rpc), legacy, std::move(legacy_running), std::move(chat_state),
                                       std::move(probe), settings->timings, settings->wall_clock);

  return std::make_shared<state::RelayState>(state::RelayState{
      .settings = settings,
      .access = std::make_shared<state::Access>(options.config.token, std::move(devices), std::move(remote_access),
                                                std::move(options.group), std::move(options.interfaces),
                                                options.cookies),
      .hub = hub,
      .live = std::make_shared<state::LiveRuns>(),
      .events = std::make_shared<state::AgentEvents>(std::move(events), std::move(state_events)),
      .sessions = std::move(sessions),
      .features = {.assets = std::move(options.assets),
                   .windows = std::move(options.windows),
                   .documents = std::move(documents),
                   .code = std::move(code),
                   .code_presentation = std::make_shared<code::Presentation>(),
                   .mcp_settings = std::make_shared<const mcp::Settings>(std::move(options.mcp_settings)),
                   .gmail = std::move(gmail),
                   .voice = std::move(voice),
                   .browser = std::move(browser),
                   .boat = std::move(boat),
                   .simulator = std::move(simulator),
                   .connections = std::make_shared<const connections::Settings>(std::move(options.connections)),
                   .pi_latest = std::make_shared<connections::LatestVersionCache>()},
  });
}

}  // namespace relay::server
