#pragma once
// The cloud sandbox VMs of the outside sandbox service: its REST API through one call path, the SSH
// set-up that makes a VM reachable, which chats own which VM, and the idle stop. One service lives as
// long as the relay; route handlers and the idle-stop task share it.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async/mutex.hpp"
#include "base/http/client.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "relay/boat/credentials.hpp"
#include "relay/boat/error.hpp"
#include "relay/boat/key_pair.hpp"
#include "relay/boat/owners.hpp"
#include "relay/boat/settings.hpp"
#include "store/boat.hpp"

namespace relay::boat {

// How commands reach one ready VM: /usr/bin/ssh -F <config_path> <alias> <command>.
struct SshTarget {
  std::string sandbox_id;
  std::string alias;  // "boat-" and the id
  std::filesystem::path config_path;
  std::filesystem::path known_hosts_path;
  std::string address;  // host and port joined by ":", an IPv6 host without brackets
  bool operator==(const SshTarget&) const = default;
};

// What `ensure` gives: the VM's SSH target and its record as last fetched.
struct ReadyVm {
  SshTarget target;
  nlohmann::json sandbox;
};

class BoatService;

// One open desktop stream: the VM counts as watched while it lives.
class ViewerGuard {
 public:
  ViewerGuard(std::shared_ptr<BoatService> service, std::string sandbox_id);
  ViewerGuard(ViewerGuard&&) noexcept = default;
  ViewerGuard& operator=(ViewerGuard&&) noexcept = default;
  ~ViewerGuard();

 private:
  std::shared_ptr<BoatService> service_;
  std::string sandbox_id_;
};

class BoatService {
 public:
  // `ssh_folder` is the support folder's "ssh", `bindings` its boat.json; boat-owners.json lies beside
  // it. Files that cannot be read give no bindings or owners. Cannot fail.
  static std::shared_ptr<BoatService> create(std::filesystem::path ssh_folder, std::filesystem::path bindings,
                                             Settings settings = {});
  BoatService(std::filesystem::path ssh_folder, std::filesystem::path bindings, Settings settings = {});

  const std::filesystem::path& ssh_folder() const { return ssh_folder_; }
  const Settings& settings() const { return settings_; }
  store::BoatStore& bindings() { return *bindings_; }
  BoatOwners& owners() { return owners_; }

  // Read anew on every call, never kept.
  std::expected<BoatCredentials, BoatError> credentials() const;
  std::optional<std::string> credential_source() const;

  // The one way to the REST API: `path` (from "/") is appended to the base URL. The value of a 2xx
  // answer (null when it is not JSON); every failure is a `service` error.
  boost::asio::awaitable<std::expected<nlohmann::json, BoatError>> call_api(
      std::string method, std::string path, std::optional<nlohmann::json> body,
      std::optional<std::string> idempotency_key) const;
  // The member "sandbox" of GET /sandboxes/<id>.
  boost::asio::awaitable<std::expected<nlohmann::json, BoatError>> sandbox(std::string id) const;
  // PATCH /sandboxes/<id>: the answer's "sandbox", or the whole answer without one.
  boost::asio::awaitable<std::expected<nlohmann::json, BoatError>> update(std::string id, nlohmann::json body) const;
  // Forgets the VM's SSH target, then POST /sandboxes/<id>/stop.
  boost::asio::awaitable<std::expected<nlohmann::json, BoatError>> stop(std::string id);

  // Makes the VM running (resuming a stopped one when `resume` allows), registers this user's key with
  // it, writes its known-hosts and configuration files and proves a login. The target is kept and
  // given again while the VM's address stays and its configuration file exists. Ensures of one VM run
  // one after the other. Every failure is `not_ready`, the service's own ones too.
  boost::asio::awaitable<std::expected<ReadyVm, BoatError>> ensure(std::string id, bool resume);
  // Drops the VM's kept target, after an ensure of it now running.
  boost::asio::awaitable<void> forget(std::string id);

  bool owned_by(std::string_view sandbox_id, std::string_view chat_id);
  // Marks the VM used now.
  void touch(std::string_view sandbox_id);
  static ViewerGuard watch(std::shared_ptr<BoatService> service, std::string sandbox_id);
  std::size_t viewers(std::string_view sandbox_id);
  std::optional<std::chrono::steady_clock::time_point> last_used(std::string_view sandbox_id);

  // One pass of the idle stop over the VMs used since the service started: a VM watched, or bound to a
  // working chat, is marked used and its archive deadline pushed back when near; one unused for the
  // idle window is stopped. Failures of the service are passed over.
  boost::asio::awaitable<void> upkeep_pass(std::set<std::string> working_chats);
  // A pass per tick, the first at once; never ends by itself.
  boost::asio::awaitable<void> upkeep(std::function<std::set<std::string>()> working_chats);

 private:
  friend class ViewerGuard;
  struct ReadyEntry {
    base::async::AsyncMutex lock;
    std::optional<SshTarget> target;  // under lock
  };

  boost::asio::awaitable<std::shared_ptr<ReadyEntry>> ready_entry(const std::string& id);
  // The steps of `ensure`, each failing with the text `ensure` fails with.
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> wait_until_up(const std::string& id, bool resume);
  boost::asio::awaitable<std::expected<SshTarget, std::string>> set_up_ssh(const std::string& id);
  boost::asio::awaitable<std::expected<void, std::string>> prove_login(const SshTarget& target);
  void unwatch(std::string_view sandbox_id);
  boost::asio::awaitable<void> keep_in_use(const std::string& id);
  boost::asio::awaitable<void> stop_if_idle(const std::string& id, std::chrono::steady_clock::time_point used,
                                            std::chrono::seconds window);

  const std::filesystem::path ssh_folder_;
  const Settings settings_;
  const std::shared_ptr<store::BoatStore> bindings_;
  BoatOwners owners_;
  const std::optional<std::filesystem::path> cli_config_;
  const base::http::Client http_;
  KeyPair key_pair_;
  base::async::AsyncMutex ready_lock_;
  std::map<std::string, std::shared_ptr<ReadyEntry>, std::less<>> ready_;  // under ready_lock_
  base::sync::PoisonableMutex last_used_lock_{"boat last used"};
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last_used_;
  base::sync::PoisonableMutex viewers_lock_{"boat viewers"};
  std::map<std::string, std::size_t, std::less<>> viewers_;
};

}  // namespace relay::boat
