/*
 * Builds the service's whole working state in one pass, each step feeding the next: support files,
 * configuration, machine group, relay, account. Steps the service cannot run without return an
 * error text, while optional parts log a warning or fall back to a default. The stores are shared
 * pointers, so the relay, the account and the finished backend work on the same group and secrets.
 */
#include "app/service/backend.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/service/paths.hpp"
#include "app/windows/window_references.hpp"
#include "base/crypto/random.hpp"
#include "base/env/home.hpp"
#include "base/json/parse.hpp"
#include "base/log.hpp"
#include "mac/keychain/helper_keychain.hpp"
#include "mac/x11/window_system.hpp"
#include "relay/assets/directory_assets.hpp"
#include "relay/peer/address_source.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/server/assemble.hpp"
#include "relay/state/access.hpp"
#include "store/config.hpp"
#include "store/machine_name.hpp"

namespace app::service {
namespace {

// The account service that cli.json names, when it names one as text.
std::optional<std::string> configured_account_url(const std::optional<std::filesystem::path>& cli_config) {
  // Every failure means "not configured": no path, an unreadable file, invalid JSON (which becomes
  // null and so is no object), a missing or non-text member, or an empty text. The caller then
  // falls back to its settings.
  if (!cli_config) return std::nullopt;
  std::ifstream file(*cli_config);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  const auto document = base::json::parse(text.str()).value_or(nullptr);
  if (!document.is_object()) return std::nullopt;
  const auto member = document.find("accountUrl");
  if (member == document.end() || !member->is_string() || member->get<std::string>().empty()) return std::nullopt;
  return member->get<std::string>();
}

// An error from the store is logged and treated like a missing secret, so start-up goes on. An
// empty stored text counts as missing too, so the caller gets either a non-empty secret or
// nothing.
std::optional<std::string> stored_spawn_secret(store::SecretStore& secrets) {
  auto stored = secrets.get(mac::keychain::kSpawnSecretItem);
  if (!stored) {
    base::log::get("service")->warn("agentd spawn secret unavailable: {}", stored.error().message());
    return std::nullopt;
  }
  if (*stored && (*stored)->empty()) return std::nullopt;
  return *stored;
}

}  // namespace

std::expected<std::shared_ptr<ServiceBackend>, std::string> ServiceBackend::assemble(
    boost::asio::any_io_executor executor, store::SupportPaths paths, store::SharedSecretStore secrets,
    ControlSender control, BackendSettings settings) {
  const auto log = base::log::get("service");
  (void)paths.migrate_legacy();
  // The tree must exist before the configuration, the group file and the window references below
  // it are opened.
  if (auto tree = paths.ensure_tree(); !tree) return std::unexpected(tree.error().message());
  auto config = store::config::load_config_with_secrets(paths, *secrets);
  if (!config) return std::unexpected(config.error().message());
  const std::string local_url = "http://127.0.0.1:" + std::to_string(config->port);

  // Made on every start and offered to the group store as part of the identity. The id used from
  // here on is the one read back from the store after opening, which need not be this one.
  auto fresh_id = base::crypto::random_hex(16);
  if (!fresh_id) return std::unexpected(std::string("could not identify this Mac"));
  core::group::MachineConnection identity{
      .id = *fresh_id, .name = store::local_machine_name(), .url = local_url, .token = config->token, .local = true};
  auto group = store::GroupStore::open_inner(paths.support / "group.json", identity, local_url, secrets);
  // A group that failed to load is logged and does not end start-up; the store is still used
  // below.
  if (auto error = group->load_error()) log->warn("machine group unavailable: {}", *error);
  const std::string machine_id = group->read().state().machine_id;
  const auto reachable =
      relay::peer::address_source(paths.support, config->port, relay::remote_access::system_interfaces());
  // Without a reachable address the group's public address is left as it is.
  if (auto url = reachable()) group->set_public_url(*url);

  pi::agentd::AgentdConfig agentd{
      .support_dir = paths.support,
      .script = resource_path("agentd/agentd.mjs"),
      .app_version = kAgentdAppVersion,
      .relay_url = local_url,
      .node = std::nullopt,
      .spawn_secret = pi::agentd::SpawnSecret(stored_spawn_secret(*secrets), mac::keychain::spawn_secret_saver(secrets)),
      .timings = {},
  };
  const auto home = base::env::home_directory();
  std::optional<std::filesystem::path> cli_config;
  // Without a home directory the path stays empty, and the lookup below yields the account address
  // from the settings.
  if (home) cli_config = *home / ".config" / "pelorin" / "cli.json";
  const std::string account_url = configured_account_url(cli_config).value_or(settings.account_url);

  relay::server::RelayOptions options;
  // Copied, not moved, because the port is read again below for the account's address source. The
  // paths, group and secrets are copied for the same reason: later steps still use them.
  options.config = *config;
  options.paths = paths;
  options.agentd = std::move(agentd);
  options.pi_version_url = settings.pi_version_url;
  options.cli_config = cli_config;
  options.ping_interval = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(90);
  options.assets = std::make_shared<relay::assets::DirectoryAssets>(resource_path("frontend"));
  options.group = group;
  options.secrets = secrets;
  auto windows = app::windows::WindowReferences::open(paths.support / "window-references", machine_id,
                                                      mac::x11::window_system());
  // On failure the option keeps its default and the relay is assembled without these references.
  if (windows) {
    options.windows = std::move(*windows);
  } else {
    log->warn("window references unavailable: {}", windows.error().message);
  }
  // Comes before the account, which needs the relay's device store and network interfaces.
  auto relay = relay::server::assemble(executor, std::move(options));

  auto account_client = relay::account::AccountClient::create(account_url);
  // A refused address ends start-up even though the relay is already assembled; the local pointer
  // then gives it up.
  if (!account_client) return std::unexpected(account_client.error());
  auto account = relay::account::Account::open(paths.support, secrets, group, relay->access->devices, *account_client);
  // A second address source, this time over the interfaces the relay holds; the first had to be
  // made before the relay existed.
  account->set_address_source(relay::peer::address_source(paths.support, config->port, relay->access->interfaces));

  // The moves are the last use of each local. Members are destroyed in reverse order of
  // declaration, so the account goes before the backend's hold on the group and the relay it was
  // opened with.
  return std::shared_ptr<ServiceBackend>(new ServiceBackend{
      .relay = std::move(relay),
      .group = std::move(group),
      .account = std::move(account),
      .peers = relay::peer::PeerClient(),
      .secrets = std::move(secrets),
      .machine_id = machine_id,
      .control = std::move(control),
      .names_changed = {},
      .account_changed = {},
  });
}

}  // namespace app::service
