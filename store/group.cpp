/*
 * Loads, saves and describes the machine group. open_inner reads the file, then takes the peers'
 * keys from the secret store into the same in-memory state. Changes edit that state in place and
 * hand an earlier copy to save_or_restore. save splits the data again: keys to the secret store,
 * then the file without them. Methods that take mutex_ themselves call helpers that do not, since
 * a std::shared_mutex must not be locked twice by one thread.
 */
#include "store/group.hpp"

#include <algorithm>

#include "base/crypto/random.hpp"
#include "base/fs/read_file.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/text/lowercase.hpp"
#include "base/time/rfc3339.hpp"
#include "base/try.hpp"
#include "core/group/read.hpp"
#include "core/group/write.hpp"
#include "store/atomic.hpp"
#include "store/save_or_restore.hpp"

namespace store {
namespace {

using core::group::GroupState;
using core::group::MachineConnection;
using core::group::MachineGroup;

constexpr std::size_t kGroupIdBytes = 16;
constexpr std::size_t kPairingSecretBytes = 24;
constexpr auto kInvitationLifetime = std::chrono::seconds(900);

// Reading, writing and removing a key must agree on this name: machine "ab12" gives "peer:ab12".
std::string key_item(std::string_view machine_id) { return std::string(group::kPeerKeyPrefix) + std::string(machine_id); }

}  // namespace

GroupStore::GroupStore(std::filesystem::path path, std::string local_url, std::string default_name,
                       SharedSecretStore secrets)
    : path_(std::move(path)),
      local_url_(std::move(local_url)),
      default_name_(std::move(default_name)),
      secrets_(std::move(secrets)) {}

std::shared_ptr<GroupStore> GroupStore::open_inner(std::filesystem::path path, MachineConnection identity,
                                                   std::string local_url, SharedSecretStore secrets) {
  auto store = std::make_shared<GroupStore>(std::move(path), std::move(local_url), identity.name, std::move(secrets));
  std::unique_lock lock(store->mutex_);
  store->public_url_ = identity.url;
  store->local_token_ = identity.token;

  // A missing file is the one read failure that is no error: the state stays fresh. Any other
  // failure sets the load error, which also skips the key lookup and the save below.
  if (const auto bytes = base::fs::read_file(store->path_)) {
    auto state = core::read::from_text<GroupState>(*bytes);
    if (state) {
      store->state_ = std::move(*state);
    } else {
      store->load_error_ = state.error().message;
    }
  } else if (bytes.error() != std::errc::no_such_file_or_directory) {
    store->load_error_ = base::os_error_text(bytes.error());
  }
  // An identity found in the file wins over the one passed in. After a load error these lines
  // still give queries an id and a name.
  if (store->state_.machine_id.empty()) store->state_.machine_id = identity.id;
  if (store->state_.machine_name.empty()) store->state_.machine_name = identity.name;

  if (!store->load_error_) {
    for (auto& peer : store->state_.peers) {
      // A token that came with the file is not entered in stored_keys_, so the save below sees it
      // as new and moves it to the secret store.
      if (!peer.token.empty()) continue;
      auto key = store->secrets_->get(key_item(peer.id));
      if (!key) {
        store->load_error_ = key.error().message();
        break;
      }
      if (*key) {
        peer.token = **key;
        std::lock_guard keys(store->stored_keys_mutex_);
        store->stored_keys_[peer.id] = **key;
      }
    }
  }
  // The first start writes the fresh identity, and keys found in clear text leave the file.
  if (!store->load_error_) {
    if (auto saved = store->save(store->state_); !saved) store->load_error_ = saved.error().message();
  }
  return store;
}

std::optional<std::string> GroupStore::load_error() const {
  std::shared_lock lock(mutex_);
  return load_error_;
}

GroupStore::Shared GroupStore::read() const { return Shared(*this); }

GroupStore::Exclusive GroupStore::lock() { return Exclusive(*this); }

// Keys go first: when one cannot be stored, the function returns before the file is touched.
std::expected<void, StoreError> GroupStore::save(const GroupState& state) {
  if (path_.empty()) return std::unexpected(StoreError::GroupStorageUnavailable{});
  GroupState on_disk = state;
  {
    std::lock_guard keys(stored_keys_mutex_);
    for (const auto& peer : state.peers) {
      // An empty token means no key is known; skipping it leaves whatever item the secret store
      // has.
      if (peer.token.empty()) continue;
      const auto known = stored_keys_.find(peer.id);
      // stored_keys_ mirrors what was read from or written to the secret store, so with three
      // peers and one new key only one item is written.
      if (known != stored_keys_.end() && known->second == peer.token) continue;
      TRY(secrets_->set(key_item(peer.id), peer.token));
      // Noted only after the write succeeded; a failed key is tried again by the next save.
      stored_keys_[peer.id] = peer.token;
    }
  }
  for (auto& peer : on_disk.peers) peer.token.clear();
  return atomic::write_atomic(path_, core::group::group_file_text(on_disk), "group-", ".json", "write machine group");
}

std::expected<void, StoreError> GroupStore::save_or_restore(GroupState previous) {
  return store::save_or_restore(state_, std::move(previous), [&] { return save(state_); });
}

void GroupStore::forget_key(const std::string& machine_id) {
  if (auto removed = secrets_->remove(key_item(machine_id)); !removed) {
    base::log::get("store")->warn("could not delete the key of a removed Mac: {}", removed.error().message());
  }
  // Without this, a machine that comes back with the same key would match the old entry and save
  // would skip storing it.
  std::lock_guard keys(stored_keys_mutex_);
  stored_keys_.erase(machine_id);
}

std::expected<void, StoreError> GroupStore::ensure_group() {
  if (!state_.group_id.empty()) return {};
  auto group_id = base::crypto::random_hex(kGroupIdBytes);
  if (!group_id) return std::unexpected(StoreError::Pairing{"could not create a group"});
  state_.group_id = std::move(*group_id);
  state_.coordinator_id = state_.machine_id;
  return {};
}

// This Mac as seen from another machine: public address and `local` false. Takes no lock; Shared
// and Exclusive call it while holding mutex_.
MachineConnection GroupStore::local_machine() const {
  return {.id = state_.machine_id, .name = state_.machine_name, .url = public_url_, .token = local_token_, .local = false};
}

// Builds the list with this Mac first and the peers after it by shown name. The caller must hold
// mutex_.
MachineGroup GroupStore::info_from(const GroupState& state) const {
  MachineGroup group;
  group.group_id = state.group_id;
  group.machine_id = state.machine_id;
  group.machine_name = state.machine_name;
  if (state.machine_name != default_name_) group.own_names[state.machine_id] = default_name_;

  struct Shown {
    std::string sort_key;
    MachineConnection machine;
  };
  std::vector<Shown> peers;
  for (const auto& peer : state.peers) {
    if (peer.id == state.machine_id) continue;
    const auto title = state.titles.find(peer.id);
    // A local title replaces the peer's own name: "mac-7" titled "Studio" is listed as "Studio",
    // sorted as "studio", and own_names keeps "mac-7".
    const std::string shown = title == state.titles.end() ? peer.name : title->second;
    if (shown != peer.name) group.own_names[peer.id] = peer.name;
    peers.push_back({base::text::lowercase(shown), {.id = peer.id, .name = shown, .url = peer.url, .token = peer.token, .local = false}});
  }
  std::stable_sort(peers.begin(), peers.end(), [](const Shown& a, const Shown& b) { return a.sort_key < b.sort_key; });

  group.machines.push_back(
      {.id = state.machine_id, .name = state.machine_name, .url = local_url_, .token = local_token_, .local = true});
  for (auto& peer : peers) group.machines.push_back(std::move(peer.machine));
  for (const auto& [id, mark] : state.account_peers) group.account_ids.push_back(id);
  return group;
}

// Takes the shared lock itself, so it must not be called by a thread that holds the result of
// read() or lock().
MachineConnection GroupStore::advertised() const {
  std::shared_lock lock(mutex_);
  return {.id = state_.machine_id, .name = state_.machine_name, .url = public_url_, .token = {}, .local = false};
}

void GroupStore::set_public_url(std::string url) {
  std::unique_lock lock(mutex_);
  public_url_ = std::move(url);
}

std::expected<void, StoreError> GroupStore::set_local_token(std::string token) {
  std::unique_lock lock(mutex_);
  std::string previous = std::exchange(local_token_, std::move(token));
  // The token is not part of group.json: with an unreadable file there is nothing to save, and saving
  // would replace that file with the fresh state.
  if (load_error_) return {};
  return store::save_or_restore(local_token_, std::move(previous), [&] { return save(state_); });
}

std::expected<core::group::GroupCreation, StoreError> GroupStore::create(Clock::time_point now) {
  std::unique_lock lock(mutex_);
  if (load_error_) return std::unexpected(StoreError::GroupUnreadable{*load_error_});
  // The address goes into the code. Testing it before ensure_group means this refusal creates no
  // group.
  if (public_url_.empty()) {
    return std::unexpected(StoreError::Pairing{"connect this Mac to Tailscale or a private LAN before creating a group"});
  }
  TRY(ensure_group());
  auto secret = base::crypto::random_hex(kPairingSecretBytes);
  if (!secret) return std::unexpected(StoreError::Pairing{"could not create a pairing secret"});
  const std::string expires = base::time::format_rfc3339_nanos(now + kInvitationLifetime);

  GroupState previous = state_;
  // A second invitation overwrites the first one's secret and expiry; one can be pending at a
  // time.
  state_.pairing_secret = *secret;
  state_.pairing_expires = expires;
  TRY(save_or_restore(std::move(previous)));

  // Encoded after the save, so a code is handed out only when saving its secret succeeded.
  const std::string code = TRY(group::encode_pairing_code({.version = 1,
                                                           .group_id = state_.group_id,
                                                           .machine_id = state_.machine_id,
                                                           .url = public_url_,
                                                           .secret = *secret,
                                                           .expires = expires}));
  return core::group::GroupCreation{.code = code, .expires_at = expires, .group = info_from(state_)};
}

std::expected<MachineGroup, StoreError> GroupStore::commit_join(const PairingCode& code,
                                                                const core::group::JoinResponse& answer) {
  std::unique_lock lock(mutex_);
  if (load_error_) return std::unexpected(StoreError::GroupUnreadable{*load_error_});
  GroupState previous = state_;
  if (auto joined = state_.apply_join(code.group_id, answer); !joined) return std::unexpected(StoreError(joined.error()));
  // The Mac named in the code must be among the peers after the join.
  const bool inviter_listed = std::any_of(state_.peers.begin(), state_.peers.end(),
                                          [&](const MachineConnection& peer) { return peer.id == code.machine_id; });
  if (!inviter_listed) {
    // Nothing has been saved yet, so putting the copy back in memory is enough.
    state_ = std::move(previous);
    return std::unexpected(StoreError::Pairing{"the other Mac did not answer for itself"});
  }
  TRY(save_or_restore(std::move(previous)));
  return info_from(state_);
}

}  // namespace store
