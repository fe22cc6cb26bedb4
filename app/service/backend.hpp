#pragma once
// The coding service's working state, assembled once at start-up: the relay state with its stores,
// the machine group, the account and the client for the other Macs, behind the admin API and the
// background tasks. Its fields never change; what changes lives behind the stores' own locks.
#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <memory>
#include <string>

#include "app/service/control.hpp"
#include "app/service/wake_signal.hpp"
#include "relay/account/account.hpp"
#include "relay/peer/client.hpp"
#include "relay/state/relay_state.hpp"
#include "store/group.hpp"
#include "store/paths.hpp"
#include "store/secret_store.hpp"

namespace app::service {

// The agent daemon is told this version; a daemon left running that reports another is replaced.
inline constexpr const char* kAgentdAppVersion = "0.9.1";
inline constexpr const char* kDefaultAccountUrl = "https://account.pelorin.sh";
inline constexpr const char* kPiVersionUrl = "https://pi.pelorin.sh/api/latest-version";

struct BackendSettings {
  // The account service, unless cli.json names another in its member "accountUrl".
  std::string account_url = kDefaultAccountUrl;
  std::optional<std::string> pi_version_url = kPiVersionUrl;
};

struct ServiceBackend {
  std::shared_ptr<relay::state::RelayState> relay;
  std::shared_ptr<store::GroupStore> group;
  std::unique_ptr<relay::account::Account> account;
  relay::peer::PeerClient peers;
  store::SharedSecretStore secrets;
  std::string machine_id;  // as the group store held it right after opening
  ControlSender control;
  WakeSignal names_changed;
  WakeSignal account_changed;

  // Blocks on the support files and the secret store. Fails when the support tree, the configuration
  // with its relay master key or this Mac's id cannot be had, or when the account service's address
  // is refused; the rest is logged and survived.
  static std::expected<std::shared_ptr<ServiceBackend>, std::string> assemble(
      boost::asio::any_io_executor executor, store::SupportPaths paths, store::SharedSecretStore secrets,
      ControlSender control, BackendSettings settings = {});
};

}  // namespace app::service
