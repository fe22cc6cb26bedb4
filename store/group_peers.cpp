/*
 * Looks up and changes the peers, their names and the account peers. Lookups hold the shared lock
 * and return copies, so callers keep nothing that points into the state. Changes hold the
 * exclusive lock, return early when there is nothing to do, then copy the state, edit it and save
 * it with that copy as the way back. A peer's key is deleted only after the save that removed the
 * peer has succeeded.
 */
#include <algorithm>

#include "base/text/control.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"
#include "store/group.hpp"

namespace store {
namespace {

using core::group::GroupState;
using core::group::MachineConnection;

constexpr std::size_t kLongestPeerName = 120;

// A name a peer announces for itself: trimmed, not empty, at most 120 characters, no control character.
std::optional<std::string> checked_peer_name(std::string_view name) {
  const std::string_view trimmed = base::text::trim_white_space(name);
  // Counted in scalars, not bytes: 120 letters "é" pass although they take 240 bytes.
  if (trimmed.empty() || base::text::count_scalars(trimmed) > kLongestPeerName) return std::nullopt;
  if (base::text::has_control_character(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// The first peer with the id, or null; const when the state is.
template <class State>
auto find_peer(State& state, std::string_view id) -> decltype(&state.peers.front()) {
  // The pointer leads into state.peers: use it only while the lock is held and before peers are
  // added or erased.
  const auto found = std::find_if(state.peers.begin(), state.peers.end(), [&](const auto& peer) { return peer.id == id; });
  return found == state.peers.end() ? nullptr : &*found;
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<MachineConnection> GroupStore::peer(std::string_view machine_id) const {
  std::shared_lock lock(mutex_);
  const auto* found = find_peer(state_, machine_id);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<std::string> GroupStore::shown_peer_name(std::string_view machine_id) const {
  std::shared_lock lock(mutex_);
  const auto* found = find_peer(state_, machine_id);
  if (found == nullptr) return std::nullopt;
  const auto title = state_.titles.find(std::string(machine_id));
  return title == state_.titles.end() ? found->name : title->second;
}

// A peer that is not among the account peers counts as paired by code; an unknown id gives false.
bool GroupStore::paired_by_code(std::string_view machine_id) const {
  std::shared_lock lock(mutex_);
  return find_peer(state_, machine_id) != nullptr && !state_.account_peers.contains(std::string(machine_id));
}

GroupStore::UnsentName GroupStore::name_unsent() const {
  std::shared_lock lock(mutex_);
  // Name and recipients are read under one lock, so they belong together. name_sent later checks
  // that the name is still current.
  UnsentName unsent{.name = state_.machine_name, .peers = {}};
  for (const auto& peer : state_.peers) {
    if (contains(state_.name_unsent, peer.id)) unsent.peers.push_back(peer);
  }
  return unsent;
}

GroupStore::AccountView GroupStore::account_view() const {
  std::shared_lock lock(mutex_);
  return {.account_peers = state_.account_peers, .account_ignored = state_.account_ignored};
}

// Renaming this Mac changes its own name and marks every peer as not yet told. Renaming a peer
// only sets a local title and leaves the name it announced alone. An empty title undoes either:
// the default name returns, or the title goes.
std::expected<core::group::MachineGroup, StoreError> GroupStore::rename(std::string_view machine_id,
                                                                        std::string_view title) {
  const auto cleaned = core::group::clean_machine_title(title);
  if (!cleaned) return std::unexpected(StoreError::Pairing{"a name can be up to 64 characters"});
  std::unique_lock lock(mutex_);
  if (load_error_) return std::unexpected(StoreError::GroupUnreadable{*load_error_});
  GroupState previous = state_;
  if (machine_id == state_.machine_id) {
    const std::string name = cleaned->empty() ? default_name_ : *cleaned;
    if (name != state_.machine_name) {
      state_.machine_name = name;
      // Cleared first so that a peer still waiting for an earlier name is not listed twice.
      state_.name_unsent.clear();
      for (const auto& peer : state_.peers) state_.name_unsent.push_back(peer.id);
    }
  } else {
    const auto* peer = find_peer(state_, machine_id);
    if (peer == nullptr) return std::unexpected(StoreError::Pairing{"machine not found"});
    // For a peer that calls itself "mac-7", the titles "" and "mac-7" both erase the entry, and
    // "Studio" sets it.
    if (cleaned->empty() || *cleaned == peer->name) {
      state_.titles.erase(std::string(machine_id));
    } else {
      state_.titles[std::string(machine_id)] = *cleaned;
    }
  }
  if (state_ != previous) TRY(save_or_restore(std::move(previous)));
  return info_from(state_);
}

std::expected<bool, StoreError> GroupStore::set_peer_name(std::string_view machine_id, std::string_view name) {
  const auto checked = checked_peer_name(name);
  if (!checked) return std::unexpected(StoreError::Pairing{"machine name is invalid"});
  std::unique_lock lock(mutex_);
  auto* peer = find_peer(state_, machine_id);
  // False means there is no such peer; true means the peer is known, even when nothing had to
  // change.
  if (peer == nullptr) return false;
  if (peer->name == *checked) return true;
  GroupState previous = state_;
  peer->name = *checked;
  const auto title = state_.titles.find(std::string(machine_id));
  // A title equal to the new name is dropped, so the next name this peer announces shows through
  // instead of being hidden by it.
  if (title != state_.titles.end() && title->second == *checked) state_.titles.erase(title);
  TRY(save_or_restore(std::move(previous)));
  return true;
}

std::expected<void, StoreError> GroupStore::name_sent(std::string_view machine_id, std::string_view name) {
  std::unique_lock lock(mutex_);
  // If this Mac went from "A" to "B" while "A" was being sent, the late report for "A" is ignored
  // and the peer stays listed for "B".
  if (name != state_.machine_name || !contains(state_.name_unsent, machine_id)) return {};
  GroupState previous = state_;
  std::erase(state_.name_unsent, machine_id);
  return save_or_restore(std::move(previous));
}

std::expected<std::optional<MachineConnection>, StoreError> GroupStore::remove_peer(std::string_view machine_id) {
  std::unique_lock lock(mutex_);
  const auto found = std::find_if(state_.peers.begin(), state_.peers.end(), [&](const auto& p) { return p.id == machine_id; });
  if (found == state_.peers.end()) return std::optional<MachineConnection>();
  GroupState previous = state_;
  MachineConnection removed = *found;
  state_.peers.erase(found);
  const std::string id(machine_id);
  // A removed account peer is remembered as ignored, or set_account_peer would accept it again.
  if (state_.account_peers.contains(id) && !contains(state_.account_ignored, id)) state_.account_ignored.push_back(id);
  state_.prune_names();
  TRY(save_or_restore(std::move(previous)));
  // After the save: had it failed, the restored peer would still need its key.
  forget_key(id);
  return std::optional<MachineConnection>(std::move(removed));
}

std::expected<bool, StoreError> GroupStore::update_peer_token(std::string_view machine_id, std::string_view token) {
  std::unique_lock lock(mutex_);
  auto* peer = find_peer(state_, machine_id);
  if (peer == nullptr) return false;
  GroupState previous = state_;
  peer->token = std::string(token);
  TRY(save_or_restore(std::move(previous)));
  return true;
}

std::expected<bool, StoreError> GroupStore::set_account_peer(const MachineConnection& machine, std::string_view mark) {
  auto validated = core::group::validate_machine_connection(machine);
  if (!validated) return std::unexpected(StoreError(validated.error()));
  std::unique_lock lock(mutex_);
  if (load_error_) return std::unexpected(StoreError::GroupUnreadable{*load_error_});
  const std::string id = validated->id;
  if (id == state_.machine_id || contains(state_.account_ignored, id)) return false;
  // A peer paired by code is not taken over by the account; otherwise drop_account_peer could
  // later delete it.
  if (find_peer(state_, id) != nullptr && !state_.account_peers.contains(id)) return false;
  GroupState previous = state_;
  // Made after the copy, so a failed save also undoes a group created here.
  TRY(ensure_group());
  state_.account_peers[id] = std::string(mark);
  state_.upsert_peer(std::move(*validated));
  TRY(save_or_restore(std::move(previous)));
  return true;
}

// Unlike remove_peer, this does not add the id to the ignored ones, so the account can bring the
// machine back later.
std::expected<bool, StoreError> GroupStore::drop_account_peer(std::string_view machine_id) {
  std::unique_lock lock(mutex_);
  const std::string id(machine_id);
  if (!state_.account_peers.contains(id)) return false;
  GroupState previous = state_;
  std::erase_if(state_.peers, [&](const MachineConnection& peer) { return peer.id == id; });
  state_.prune_names();
  TRY(save_or_restore(std::move(previous)));
  forget_key(id);
  return true;
}

std::expected<void, StoreError> GroupStore::forget_account_ignored() {
  std::unique_lock lock(mutex_);
  if (state_.account_ignored.empty()) return {};
  GroupState previous = state_;
  // From here on set_account_peer no longer turns these machines away as ignored.
  state_.account_ignored.clear();
  return save_or_restore(std::move(previous));
}

}  // namespace store
