#pragma once
// The machine group as this Mac keeps it: its own identity, the group, a pending invitation, the
// peers with their relay addresses, local titles, names still to be announced and the peers that came
// from the user's account. The state is saved to group.json; the peers' access keys never are: they
// live in the secret store as "peer:<machine id>". A group.json that could not be read at open is
// never overwritten, and the changes that would replace it are refused.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/group.hpp"
#include "store/error.hpp"
#include "store/pairing_code.hpp"
#include "store/secret_store.hpp"

namespace store {

class GroupStore {
 public:
  using Clock = std::chrono::system_clock;

  // Never fails: a problem with group.json or the secret store becomes the kept load error.
  // `identity` is this Mac's fresh identity (used when the file has none) with the relay master key
  // as its token; `local_url` is this Mac's loopback relay address.
  static std::shared_ptr<GroupStore> open_inner(std::filesystem::path path, core::group::MachineConnection identity,
                                                std::string local_url, SharedSecretStore secrets);

  std::optional<std::string> load_error() const;

  // The state under the shared lock, for queries.
  class Shared {
   public:
    const core::group::GroupState& state() const { return store_.state_; }
    const std::string& public_url() const { return store_.public_url_; }
    const std::optional<std::string>& load_error() const { return store_.load_error_; }
    core::group::MachineConnection local_machine() const { return store_.local_machine(); }
    core::group::MachineGroup info() const { return store_.info_from(store_.state_); }

   private:
    friend class GroupStore;
    explicit Shared(const GroupStore& store) : store_(store), lock_(store.mutex_) {}
    const GroupStore& store_;
    std::shared_lock<std::shared_mutex> lock_;
  };
  Shared read() const;

  // The state under the exclusive lock, for a change made by the caller (the inviting Mac's join
  // handling): change `state()`, then `save()`. While a load error is held, `save` refuses with
  // GroupUnreadable, so the unreadable file is never replaced.
  class Exclusive {
   public:
    core::group::GroupState& state() { return store_.state_; }
    const std::optional<std::string>& load_error() const { return store_.load_error_; }
    std::expected<void, StoreError> save() {
      if (store_.load_error_) return std::unexpected(StoreError::GroupUnreadable{*store_.load_error_});
      return store_.save(store_.state_);
    }
    core::group::MachineConnection local_machine() const { return store_.local_machine(); }
    core::group::MachineGroup info() const { return store_.info_from(store_.state_); }

   private:
    friend class GroupStore;
    explicit Exclusive(GroupStore& store) : store_(store), lock_(store.mutex_) {}
    GroupStore& store_;
    std::unique_lock<std::shared_mutex> lock_;
  };
  Exclusive lock();

  // This Mac as announced to the account service: no token.
  core::group::MachineConnection advertised() const;
  // The relay address other Macs reach this Mac at; held in memory only.
  void set_public_url(std::string url);
  std::expected<void, StoreError> set_local_token(std::string token);

  // A new pairing invitation valid for 15 minutes (creating the group when there is none).
  std::expected<core::group::GroupCreation, StoreError> create(Clock::time_point now);
  // On the joining Mac: takes the inviting Mac's answer to the join made with `code`.
  std::expected<core::group::MachineGroup, StoreError> commit_join(const PairingCode& code,
                                                                   const core::group::JoinResponse& answer);

  // Lookups.
  std::optional<core::group::MachineConnection> peer(std::string_view machine_id) const;
  std::optional<std::string> shown_peer_name(std::string_view machine_id) const;
  bool paired_by_code(std::string_view machine_id) const;
  struct UnsentName {
    std::string name;
    std::vector<core::group::MachineConnection> peers;
  };
  UnsentName name_unsent() const;
  struct AccountView {
    std::map<std::string, std::string> account_peers;
    std::vector<std::string> account_ignored;
  };
  AccountView account_view() const;

  // Changes to peers, names and account peers.
  std::expected<core::group::MachineGroup, StoreError> rename(std::string_view machine_id, std::string_view title);
  std::expected<bool, StoreError> set_peer_name(std::string_view machine_id, std::string_view name);
  std::expected<void, StoreError> name_sent(std::string_view machine_id, std::string_view name);
  std::expected<std::optional<core::group::MachineConnection>, StoreError> remove_peer(std::string_view machine_id);
  std::expected<bool, StoreError> update_peer_token(std::string_view machine_id, std::string_view token);
  std::expected<bool, StoreError> set_account_peer(const core::group::MachineConnection& machine, std::string_view mark);
  std::expected<bool, StoreError> drop_account_peer(std::string_view machine_id);
  std::expected<void, StoreError> forget_account_ignored();

  // What `open_inner` builds; the state is loaded by it.
  GroupStore(std::filesystem::path path, std::string local_url, std::string default_name, SharedSecretStore secrets);

 private:
  // With the exclusive lock held: keys to the secret store, the rest to group.json.
  std::expected<void, StoreError> save(const core::group::GroupState& state);
  // Saves the changed state with the exclusive lock held; when that fails, `previous` is put back so
  // that memory always equals what was last saved.
  std::expected<void, StoreError> save_or_restore(core::group::GroupState previous);
  // Makes a group with this Mac as coordinator when the state has none.
  std::expected<void, StoreError> ensure_group();
  core::group::MachineConnection local_machine() const;
  core::group::MachineGroup info_from(const core::group::GroupState& state) const;
  // Removes the peer's key from the secret store after the peer left; a failure leaves the item.
  void forget_key(const std::string& machine_id);

  const std::filesystem::path path_;
  const std::string local_url_;
  const std::string default_name_;
  const SharedSecretStore secrets_;

  std::mutex stored_keys_mutex_;  // always taken after mutex_
  std::map<std::string, std::string> stored_keys_;

  mutable std::shared_mutex mutex_;
  core::group::GroupState state_;
  std::string public_url_;
  std::string local_token_;
  std::optional<std::string> load_error_;
};

namespace group {

inline constexpr std::string_view kPeerKeyPrefix = "peer:";

}  // namespace group
}  // namespace store
