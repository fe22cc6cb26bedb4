/*
 * Builds the relay's parts in dependency order, moves them into one shared state object, and
 * answers lookups on it: the project of a folder, the metadata of a session, its container. Two
 * channels carry agent events and state frames from callback sinks to receivers the state holds.
 * Project answers are remembered per working directory, while session lookups read the directory
 * under its lock on each call.
 */
#include "relay/state/relay_state.hpp"

#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/sync/fatal_lock.hpp"
#include "core/meta.hpp"
#include "core/project.hpp"
#include "relay/server/network_urls.hpp"

namespace relay::state {

// What the construction steps make, in the order they make it.
struct RelayState::Parts {
  RelayOptions options;
  std::filesystem::path pi_path;
  std::shared_ptr<store::ProcessProbe> probe;
  std::shared_ptr<store::ChatStateStore> chat_state;
  std::shared_ptr<store::code::CodeStore> code;
  std::shared_ptr<pi::documents::DocumentService> documents;
  std::shared_ptr<Hub> hub;
  std::shared_ptr<store::DeviceStore> devices;
  // The receiving ends; the matching senders live inside the sinks given to the RPC manager and,
  // for events, the legacy hosts too.
  base::async::UnboundedReceiver<AgentEvent> events;
  base::async::UnboundedReceiver<pi::agentd::StateFrame> state_events;
  std::shared_ptr<legacy_hosts::LegacyHosts> legacy;
  std::shared_ptr<boat::BoatService> boat;
  std::shared_ptr<browser::BrowserService> browser;
  RemoteAccess remote_access;
  gmail::GmailService gmail;
  voice::VoiceService voice;
  std::shared_ptr<pi::RpcManager> rpc;
  std::shared_ptr<simulator::SimulatorService> simulator;
};

namespace {

std::string local_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A devices.json that cannot be opened costs persistence, not start-up: the second attempt uses
// the same token and time but no file.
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
  // Without a group there is nobody to tell, and without LAN access there is no address to offer.
  if (!options.group || !remote_access.allow_lan()) return;
  const auto urls = server::network_urls_for(options.interfaces, options.config.port, true);
  // With no usable address the list is empty and the group keeps whatever URL it had.
  if (!urls.empty()) options.group->set_public_url(urls.front());
}

// Whether `folder` holds an entry ".git", of any kind; a failure to look counts as none.
bool holds_git(const std::string& folder) {
  // symlink_status does not follow links, so a dangling ".git" link still counts, as does the
  // plain file that git puts in a linked worktree.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(folder) / ".git", error));
}

}  // namespace

// Refuses whatever id is asked, so the RPC manager gets no session path from the relay, only this
// error.
std::expected<std::filesystem::path, pi::error::Error> EmptyLookup::find(const std::string& session_id) const {
  return std::unexpected(pi::error::Error::refused("session " + session_id + " is owned by agentd"));
}

std::shared_ptr<RelayState> RelayState::create(boost::asio::any_io_executor executor, RelayOptions options) {
  // A reference into `options`, which moves into Parts at the end: code that uses `support` has to
  // stay above that move.
  const auto& support = options.paths.support;
  std::error_code error;
  // Runs before the stores below open their files in the support folder. The result is discarded,
  // so a migration that reports failure does not stop the start-up.
  if (std::filesystem::is_directory(options.paths.legacy, error)) (void)options.paths.migrate_legacy();

  // Filled in on `options` itself, because store_public_url() reads it there and the constructor
  // later takes it from there.
  if (!options.interfaces) options.interfaces = server::system_interfaces();
  std::shared_ptr<store::ProcessProbe> probe = std::move(options.probe);
  if (!probe) probe = std::make_shared<store::SystemProbe>();
  auto chat_state = store::ChatStateStore::open(support / "chat-state.json");
  auto code = std::make_shared<store::code::CodeStore>(store::code::CodeStore::open(support / store::code::kDatabaseFileName));
  auto documents = std::make_shared<pi::documents::DocumentService>(support / "thread-documents");
  // An explicit option wins over the path resolved from the configuration.
  auto pi_path = options.pi_path ? *options.pi_path : store::paths::resolve_pi_path(options.config.pi_path);
  auto hub = std::make_shared<Hub>();
  auto devices = open_devices(options);
  (void)devices->disable_imported_peer_keys();

  // Unbounded, because the sinks are plain callbacks and cannot await room in a queue.
  auto [event_sender, events] = base::async::unbounded_channel<AgentEvent>();
  auto [frame_sender, state_events] = base::async::unbounded_channel<pi::agentd::StateFrame>();
  // A send after the receiver is gone drops the value: the relay is shutting down.
  pi::EventSink sink = [sender = std::move(event_sender)](const std::string& session_id,
                                                          const nlohmann::json& event) mutable {
    sender.send({session_id, event});
  };
  pi::agentd::StateSink state_sink = [sender = std::move(frame_sender)](const pi::agentd::StateFrame& frame) mutable {
    sender.send(frame);
  };

  // `sink` is not moved, since the RPC manager needs it as well; events from both sources reach
  // the one `events` receiver.
  auto legacy = std::make_shared<legacy_hosts::LegacyHosts>(support / "agents", sink);
  auto boat = boat::BoatService::create(support / "ssh", support / "boat.json");
  auto browser = browser::BrowserService::create(
      support / "browser", options.config.port,
      [hub = std::weak_ptr<Hub>(hub)](const std::string& session_id, nlohmann::json event) {
        // The weak reference keeps this callback from holding the hub alive; an event that comes
        // after the hub is gone is dropped.
        const auto target = hub.lock();
        if (!target) return;
        // Only an object can take the two members, which replace any of the same name; other JSON
        // values are broadcast as they came.
        if (event.is_object()) {
          event["type"] = "browser_changed";
          event["sessionId"] = session_id;
        }
        target->broadcast({session_id, std::move(event)});
      });
  auto remote_access = RemoteAccess::open(support, options.group);
  gmail::GmailService gmail(options.secrets, options.gmail_endpoints.value_or(gmail::Endpoints{}));
  auto voice = voice::VoiceService::open(support, options.secrets, options.cli_config);
  // Has to follow both the interfaces default and the opening of remote_access, as it reads the
  // two.
  store_public_url(options, remote_access);
  auto rpc = pi::RpcManager::create(std::move(executor), std::make_shared<EmptyLookup>(), sink,
                                    pi::ManagerConfig{.relay_url = local_url(options.config.port),
                                                      .agentd = options.agentd,
                                                      .state_sink = std::move(state_sink)});
  auto simulator = simulator::SimulatorService::create();

  // `options` and the locals are spent after this, so whatever reads them comes earlier.
  return std::make_shared<RelayState>(Parts{
      .options = std::move(options),
      .pi_path = std::move(pi_path),
      .probe = std::move(probe),
      .chat_state = std::move(chat_state),
      .code = std::move(code),
      .documents = std::move(documents),
      .hub = std::move(hub),
      .devices = std::move(devices),
      .events = std::move(events),
      .state_events = std::move(state_events),
      .legacy = std::move(legacy),
      .boat = std::move(boat),
      .browser = std::move(browser),
      .remote_access = std::move(remote_access),
      .gmail = std::move(gmail),
      .voice = std::move(voice),
      .rpc = std::move(rpc),
      .simulator = std::move(simulator),
  });
}

// Two initialisers read the configuration, `config` and `relay_token`, so it is copied, not moved;
// otherwise the token would depend on the order in which the class declares its members. Keep to
// one initialiser for each field that is moved out. Without a wall clock in the options, the
// system clock serves.
RelayState::RelayState(Parts parts)
    : config(parts.options.config),
      relay_token("relay token", parts.options.config.token),
      paths(parts.options.paths),
      pi_path(std::move(parts.pi_path)),
      assets(std::move(parts.options.assets)),
      probe(std::move(parts.probe)),
      chat_state(std::move(parts.chat_state)),
      documents(std::move(parts.documents)),
      group(std::move(parts.options.group)),
      windows(std::move(parts.options.windows)),
      interfaces(std::move(parts.options.interfaces)),
      rpc(std::move(parts.rpc)),
      hub(std::move(parts.hub)),
      devices(std::move(parts.devices)),
      simulator(std::move(parts.simulator)),
      boat(std::move(parts.boat)),
      browser(std::move(parts.browser)),
      pi_version_url(std::move(parts.options.pi_version_url)),
      opencode_url(std::move(parts.options.opencode_url)),
      remote_access(std::move(parts.remote_access)),
      voice(std::move(parts.voice)),
      gmail(std::move(parts.gmail)),
      events("events", std::move(parts.events)),
      state_events("state events", std::move(parts.state_events)),
      legacy(std::move(parts.legacy)),
      code(std::move(parts.code)),
      ping_interval(parts.options.ping_interval),
      idle_timeout(parts.options.idle_timeout),
      timings(parts.options.timings),
      wall_clock(parts.options.wall_clock ? std::move(parts.options.wall_clock)
                                          : WallClock([] { return std::chrono::system_clock::now(); })),
      container_tools(std::move(parts.options.container_tools)),
      mcp_settings(std::move(parts.options.mcp_settings)) {}

// With cwd /srv/app/src and a ".git" in /srv/app, the result is the path /srv/app and the name
// "app". An empty cwd gives "Other" with an empty path.
RelayState::Project RelayState::project_for(const std::string& cwd) {
  // The read guard ends with this statement, so the walk over the disk holds no lock and the write
  // further down does not wait on its own reader.
  if (const auto cached = projects.read(); cached->contains(cwd)) return cached->at(cwd);
  Project project{"Other", ""};
  if (!cwd.empty()) {
    // The nearest folder that holds ".git", the working directory itself included; else the directory.
    const auto cleaned = core::project::clean(cwd);
    project.path = cleaned;
    for (auto folder = cleaned;; folder = core::project::dir(folder)) {
      if (holds_git(folder)) {
        project.path = folder;
        break;
      }
      // A folder that is its own parent, such as "/", is the top. The walk ends there and the path
      // stays the cleaned working directory.
      if (core::project::dir(folder) == folder) break;
    }
    // A path without a usable last part, such as the root, keeps the name "Other".
    const auto base = core::meta::path_base(project.path);
    if (!base.empty() && base != "." && base != "/") project.name = base;
  }
  // Callers may work out the same cwd at the same time; the later write wins. A ".git" made
  // afterwards goes unnoticed while the entry stays.
  projects.write()->insert_or_assign(cwd, project);
  return project;
}

// Returns its own deserialised copy, so the result stays valid once the lock is released.
std::optional<core::session::SessionMeta> RelayState::directory_session(const std::string& session_id) {
  const auto held = directory.lock();
  const auto sessions = held->find("sessions");
  if (sessions == held->end() || !sessions->is_array()) return std::nullopt;
  for (const auto& element : *sessions) {
    if (!element.is_object()) continue;
    // An "id" that is present decides, even when it is not a string; "sessionId" counts only in
    // its absence.
    const auto id = element.contains("id") ? element.find("id") : element.find("sessionId");
    if (id == element.end() || !id->is_string() || *id != session_id) continue;
    auto meta = core::session::SessionMeta::deserialize(element);
    // The first entry with this id settles the answer: if it cannot be read, later duplicates are
    // not tried.
    if (!meta) return std::nullopt;
    return std::move(*meta);
  }
  return std::nullopt;
}

// The pending chats are asked first, so a chat answers before the directory lists it. An empty id,
// an unknown session and a session without a container all give none.
std::optional<core::session::ContainerInfo> RelayState::container_of(const std::string& session_id) {
  if (session_id.empty()) return std::nullopt;
  auto meta = pending(session_id);
  if (!meta) meta = directory_session(session_id);
  if (!meta) return std::nullopt;
  return meta->container;
}

}  // namespace relay::state
