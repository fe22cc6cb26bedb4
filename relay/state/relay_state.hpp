#pragma once
// The relay's one shared state object, built once at start-up and shared by every route handler, /ws
// connection, coding-control request and background task of the relay. It owns the support stores the
// relay uses, the feature services, the session manager, the client hub, the two agent-event channels
// and the named locks behind which the relay keeps its directory, statuses, capabilities and topics.
// Every blocking lock is held only for the few statements that touch its field, never across a wait.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/mutex.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/async/watch.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "core/bootstrap_info.hpp"
#include "core/session.hpp"
#include "core/session_transcript.hpp"
#include "pi/agentd/records.hpp"
#include "pi/documents/service.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/assets/source.hpp"
#include "relay/auth/tickets.hpp"
#include "relay/boat/service.hpp"
#include "relay/browser/service.hpp"
#include "relay/error.hpp"
#include "relay/gmail/service.hpp"
#include "relay/hub/hub.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/live/questions.hpp"
#include "relay/live/turn.hpp"
#include "relay/mcp/settings.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/server/network_urls.hpp"
#include "relay/simulator/service.hpp"
#include "relay/state/locked.hpp"
#include "relay/state/timings.hpp"
#include "relay/voice/service.hpp"
#include "relay/windows/service.hpp"
#include "store/chat_state.hpp"
#include "store/code/store.hpp"
#include "store/config.hpp"
#include "store/devices.hpp"
#include "store/group.hpp"
#include "store/paths.hpp"
#include "store/processes.hpp"
#include "store/secret_store.hpp"

namespace relay::state {

struct RelayOptions {
  store::AppConfig config;
  store::SupportPaths paths;
  std::optional<std::filesystem::path> pi_path;  // given: the Pi executable, and no search
  std::optional<pi::agentd::AgentdConfig> agentd;
  std::optional<std::string> pi_version_url;
  std::optional<std::filesystem::path> cli_config;  // absent without a home folder
  std::optional<gmail::Endpoints> gmail_endpoints;  // absent: Google's
  mcp::Settings mcp_settings;
  // The OpenCode Zen service's base URL, asked to check a key before it is stored.
  std::string opencode_url = "https://opencode.ai/zen/v1";
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds idle_timeout{90'000};
  // Where the container tool may be installed, first found wins.
  std::vector<std::filesystem::path> container_tools = store::ProbeSettings{}.container_tools;
  assets::SharedAssetSource assets;
  std::shared_ptr<store::GroupStore> group;            // none: no machine group
  windows::SharedWindowService windows;                // none: started without one
  server::InterfaceSource interfaces;                  // none: the system's
  std::unique_ptr<store::ProcessProbe> probe;          // none: the system's
  store::SharedSecretStore secrets;                    // none: started without one
  Timings timings;
  WallClock wall_clock;                                // none: the system's
};
using RelaySettings = RelayOptions;

// An event of the agent daemon or of a previous-version host: the chat ("" for none) and the event.
using AgentEvent = std::pair<std::string, nlohmann::json>;

// The session lookup handed to the session manager: every chat belongs to the agent daemon.
class EmptyLookup : public pi::SessionLookup {
 public:
  std::expected<std::filesystem::path, pi::error::Error> find(const std::string& session_id) const override;
};

class RelayState {
 public:
  struct Project {
    std::string name;
    std::string path;
    bool operator==(const Project&) const = default;
  };

  // Never fails: every step that touches a file falls back (see the steps in relay_state.cpp). Blocks
  // on files and the database; called once, before the relay's listener starts. `executor` runs the
  // session manager's tasks.
  static std::shared_ptr<RelayState> create(boost::asio::any_io_executor executor, RelayOptions options);

  RelayState(const RelayState&) = delete;
  RelayState& operator=(const RelayState&) = delete;

  // Lookups (relay_state.cpp).
  Project project_for(const std::string& cwd);
  std::optional<core::session::SessionMeta> directory_session(const std::string& session_id);
  std::optional<core::session::ContainerInfo> container_of(const std::string& session_id);

  // Per-chat bookkeeping (bookkeeping.cpp).
  std::shared_ptr<base::async::AsyncMutex> topic_lock(const std::string& key);
  bool topic_invalid(const std::string& topic);
  void invalidate_topic(const std::string& topic);
  bool set_working(const std::string& session_id, bool working);
  std::set<std::string> working_chats();
  std::optional<base::async::UnboundedReceiver<AgentEvent>> take_events();
  std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>> take_state_events();
  void insert_pending(core::session::SessionMeta meta);
  std::optional<core::session::SessionMeta> pending(const std::string& session_id);
  std::expected<core::session::SessionMeta, ApiError> document_session(const std::string& session_id);

  // Capabilities and credentials (capabilities.cpp). Secrets: compared in constant time, never logged.
  std::string mint_capability(const std::string& session_id);
  std::string capability_for(const std::string& session_id);
  bool has_capability(const std::string& session_id);
  std::optional<std::string> rebind_capability(const std::string& old_id, const std::string& new_id);
  void revoke_capability(const std::string& session_id);
  std::optional<std::string> capability_session(const std::string& capability);
  bool credential_valid(const std::string& credential);

  // The session directory (directory.cpp). A message comes back only for an accepted transcript
  // frame, for the caller to broadcast to that chat; directory changes are broadcast from inside.
  std::optional<std::pair<std::string, nlohmann::json>> apply_agentd_state(const pi::agentd::StateFrame& frame);
  void publish_directory();  // with projection_serial held
  nlohmann::json directory_value();
  nlohmann::json public_directory_value();
  std::pair<nlohmann::json, std::uint64_t> directory_snapshot();
  void republish_directory();
  bool has_directory_snapshot();
  boost::asio::awaitable<std::expected<void, ApiError>> refresh_directory();
  boost::asio::awaitable<void> resubscribe_directory();

  // Session statuses (statuses.cpp). session_statuses blocks: it may run the process probe.
  nlohmann::json session_statuses();
  void publish_status_if_changed(nlohmann::json table);
  nlohmann::json cached_session_statuses();
  void broadcast_working_status(const std::string& session_id, bool is_working);
  // One pass of the status probe, on freshly probed processes (status_pass.cpp).
  boost::asio::awaitable<void> broadcast_status_if_changed_async();

  // The session list (sessions.cpp). sessions blocks on files; sessions_async runs it on the blocking
  // pool, after refreshing the directory when none is held or it went stale.
  std::vector<core::session::SessionMeta> sessions();
  boost::asio::awaitable<std::expected<std::vector<core::session::SessionMeta>, ApiError>> sessions_async();
  void decorate(core::session::SessionMeta& meta);

  // Transcripts and the model catalogue (transcripts.cpp).
  boost::asio::awaitable<std::expected<core::session::SessionTranscript, ApiError>> transcript(std::string session_id);
  boost::asio::awaitable<std::expected<void, ApiError>> unsubscribe_transcript(std::string session_id);
  boost::asio::awaitable<void> resubscribe_transcript(std::string session_id);
  boost::asio::awaitable<std::expected<pi::manager::ModelCatalog, ApiError>> model_catalog();
  boost::asio::awaitable<void> forget_model_catalog();

  // Token, readiness and bootstrap (token.cpp).
  std::string token();
  // Fails with the device store's error text when the local key cannot be rotated; nothing changes then.
  std::expected<void, std::string> set_token(std::string token);
  void set_ready(bool ready, const std::string& error);
  core::BootstrapInfo bootstrap(bool include_token, std::vector<std::string> remote_urls);

  // The fields, in the order the relay's Parts name them.
  const store::AppConfig config;
  SharedLocked<std::string> relay_token{"relay token"};
  const store::SupportPaths paths;
  const std::filesystem::path pi_path;
  const assets::SharedAssetSource assets;
  const std::shared_ptr<store::ProcessProbe> probe;
  const std::shared_ptr<store::ChatStateStore> chat_state;
  const std::shared_ptr<pi::documents::DocumentService> documents;
  const std::shared_ptr<store::GroupStore> group;
  const windows::SharedWindowService windows;
  // This machine's interface addresses, for the URLs at which other devices reach the relay.
  const server::InterfaceSource interfaces;
  const std::shared_ptr<pi::RpcManager> rpc;
  const std::shared_ptr<Hub> hub;
  auth::TicketStore tickets;
  const std::shared_ptr<store::DeviceStore> devices;
  const std::shared_ptr<simulator::SimulatorService> simulator;
  // Whoever needs both takes "live turns" first.
  Locked<live::Turns> live_turns{"live turns"};
  Locked<live::Questions> live_questions{"live questions"};
  const std::shared_ptr<boat::BoatService> boat;
  const std::shared_ptr<browser::BrowserService> browser;
  const std::optional<std::string> pi_version_url;
  const std::string opencode_url;
  struct PiVersion {
    std::mutex mutex;
    // When it was fetched (monotonic), and the version found, if any.
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::optional<std::string>>> latest;
  } pi_version;
  RemoteAccess remote_access;
  voice::VoiceService voice;
  gmail::GmailService gmail;
  Locked<std::unordered_map<std::string, core::session::SessionMeta>> pending_chats{"pending"};
  Locked<std::set<std::string>> working{"working"};
  struct ModelCatalogCache {
    base::async::AsyncMutex lock;
    std::optional<pi::manager::ModelCatalog> catalog;  // under lock
  } models;
  SharedLocked<std::unordered_map<std::string, Project>> projects{"projects"};
  Locked<std::string> last_error{"last error"};
  Locked<std::optional<base::async::UnboundedReceiver<AgentEvent>>> events{"events"};
  Locked<std::optional<base::async::UnboundedReceiver<pi::agentd::StateFrame>>> state_events{"state events"};
  Locked<nlohmann::json> directory{"directory", nlohmann::json{{"sessions", nlohmann::json::array()}}};
  Locked<std::optional<std::uint64_t>> directory_seq{"directory seq"};
  base::async::Watch<std::uint64_t> directory_snapshots{0};
  Locked<std::pair<std::uint64_t, std::optional<nlohmann::json>>> published_directory{"published directory"};
  Locked<std::set<std::string>> invalid_topics{"invalid topics"};
  Locked<std::map<std::string, std::pair<std::uint64_t, nlohmann::json>>> transcript_documents{"transcript documents"};
  base::sync::PoisonableMutex projection_serial{"projection serial"};
  Locked<std::unordered_map<std::string, std::uint64_t>> transcript_refs{"transcript refs"};
  Locked<std::unordered_map<std::string, std::shared_ptr<base::async::AsyncMutex>>> topic_locks{"topic locks"};
  struct ProcessCache {
    store::ProcessSnapshot snapshot;
    std::optional<std::chrono::system_clock::time_point> taken;  // none: probe on the next computation
  };
  Locked<ProcessCache> process_cache{"process cache"};
  Locked<std::optional<nlohmann::json>> last_statuses{"last statuses"};
  SharedLocked<std::unordered_map<std::string, std::string>> capabilities{"capabilities"};
  const std::shared_ptr<legacy_hosts::LegacyHosts> legacy;
  const std::shared_ptr<store::code::CodeStore> code;
  struct CodePresentation {
    std::optional<std::chrono::steady_clock::time_point> last_poll;  // the desktop application's
    std::vector<std::string> requests;                               // native session ids, oldest first
  };
  Locked<CodePresentation> code_presentation{"code presentation"};
  // Held for a whole run of the peer-key push: two runs at once could send one peer a key whose
  // digest the other run then records.
  base::async::AsyncMutex key_push;
  const std::chrono::milliseconds ping_interval;
  const std::chrono::milliseconds idle_timeout;
  const Timings timings;
  const WallClock wall_clock;
  const std::vector<std::filesystem::path> container_tools;
  const mcp::Settings mcp_settings;
  std::atomic<bool> ready{false};

  struct Parts;
  explicit RelayState(Parts parts);
};

}  // namespace relay::state
