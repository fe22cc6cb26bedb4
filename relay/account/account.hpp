#pragma once
// This Mac's side of the user's account: the sign-in kept in the secret store, the notes file about
// the last sync, the status the desktop shows, and the sync that turns the account's sealed machine
// records into machine-group peers. Every Mac of the account uploads a sealed record of itself and,
// for every other record it can open, issues that Mac an access key and stores it as a peer whose
// token is the key that Mac issues in return; both keys come from the account's pairing key, so the
// two Macs agree without talking to each other.
//
// Locks: the sync lock (held across waits) serialises syncs, sign-in, sign-out and restore; "account
// keys" and "account notes" are held only for copies and updates. Where the group and device stores
// are both changed, the group store is taken first.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/mutex.hpp"
#include "relay/account/client.hpp"
#include "relay/account/keys.hpp"
#include "relay/account/notes.hpp"
#include "relay/account/status.hpp"
#include "relay/account/stored.hpp"
#include "relay/error.hpp"
#include "store/devices.hpp"
#include "store/group.hpp"
#include "store/secret_store.hpp"

namespace relay::account {

inline constexpr std::string_view kPasswordChanged =
    "Your Pelorin account password has changed. Sign in again to pair this Mac with your others.";

// This Mac's first reachable relay address, or nothing.
using AddressSource = std::function<std::optional<std::string>()>;

class Account {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Synced {
    std::uint64_t machines;  // the account's Macs, this Mac included
  };
  struct CredentialsRefused {};
  struct Failed {
    std::string text;
  };
  using Reconciled = std::variant<Synced, CredentialsRefused, Failed>;

  // Reads the notes and the stored sign-in; never fails (a secret store that cannot be read counts as
  // signed out, with its text as the notes' error).
  static std::unique_ptr<Account> open(const std::filesystem::path& support, store::SharedSecretStore secrets,
                                       std::shared_ptr<store::GroupStore> group,
                                       std::shared_ptr<store::DeviceStore> devices,
                                       std::shared_ptr<AccountClient> client, Clock clock = {});

  void set_address_source(AddressSource source);

  std::optional<Stored> read_stored() const;
  bool signed_in() const;
  std::expected<void, ApiError> save_stored(const Stored& stored);
  void reset_notes(std::string_view email);
  AccountStatus status() const;
  // A copy of the notes as they stand.
  Notes notes() const;

  // Everything the account added to this Mac goes: account peers and their devices, the ignored
  // list, the stored sign-in and the notes.
  void forget_local();
  // Issues the peer its key and stores it as an account peer; false when either store declines.
  bool pair(const keys::AccountKeys& keys, const keys::MachineRecord& own, const keys::MachineRecord& peer,
            std::string_view mark);

  boost::asio::awaitable<Reconciled> reconcile(Stored stored);
  // Runs a reconcile when signed in and records its outcome in the notes; takes no sync lock.
  boost::asio::awaitable<void> sync();
  // sync and status under the sync lock.
  boost::asio::awaitable<AccountStatus> synced_status();
  // Removes this Mac's record at the service and ends the session when signed in, then forgets the
  // local sign-in whatever the service answered. Takes no sync lock (its callers hold it).
  boost::asio::awaitable<void> sign_out();

  base::async::AsyncMutex& sync_lock() { return sync_lock_; }
  AccountClient& client() { return *client_; }

  Account(std::filesystem::path notes_path, store::SharedSecretStore secrets,
          std::shared_ptr<store::GroupStore> group, std::shared_ptr<store::DeviceStore> devices,
          std::shared_ptr<AccountClient> client, Clock clock);

 private:
  std::optional<std::string> reachable_address() const;
  // Drops an account peer and, when one was dropped, revokes its device; failures are ignored.
  void drop_peer(const std::string& id);
  void update_notes(const std::function<void(Notes&)>& change);
  // Step 4 of reconcile: the listing, with one renewed sign-in when the session has expired.
  boost::asio::awaitable<std::expected<std::vector<RemoteMachine>, Reconciled>> list_machines(Stored& stored);

  const std::filesystem::path notes_path_;
  const store::SharedSecretStore secrets_;
  const std::shared_ptr<store::GroupStore> group_;
  const std::shared_ptr<store::DeviceStore> devices_;
  const std::shared_ptr<AccountClient> client_;
  const Clock clock_;

  mutable std::mutex address_mutex_;
  AddressSource address_source_;

  base::async::AsyncMutex sync_lock_;
  mutable std::shared_mutex keys_mutex_;  // "account keys"
  std::optional<Stored> stored_;
  mutable std::shared_mutex notes_mutex_;  // "account notes"
  Notes notes_;
};

// The slow key derivation, on the blocking pool.
boost::asio::awaitable<std::expected<keys::AccountKeys, ApiError>> derive_keys_blocking(std::string email,
                                                                                       std::string password);

}  // namespace relay::account
