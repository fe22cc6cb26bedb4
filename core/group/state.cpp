// Changes to the group state: peers added or replaced, entries of former peers dropped, a join's answer
// taken over.
#include <algorithm>
#include <set>

#include "base/try.hpp"
#include "core/group.hpp"

namespace core::group {

MachineConnection StrictMachine::connection() const { return MachineConnection{id, name, url, token, local}; }

// Keeps peers unique by ID. A known peer is replaced in its place and a new one goes to the end,
// so the order stays stable.
void GroupState::upsert_peer(MachineConnection connection) {
  const auto existing =
      std::find_if(peers.begin(), peers.end(), [&](const MachineConnection& peer) { return peer.id == connection.id; });
  if (existing != peers.end()) {
    *existing = std::move(connection);
  } else {
    peers.push_back(std::move(connection));
  }
}

// Has to run after peers has its final content. account_ignored is left as it is, so its entries
// outlive the peers.
void GroupState::prune_names() {
  std::set<std::string, std::less<>> peer_ids;
  for (const auto& peer : peers) peer_ids.insert(peer.id);
  const auto not_a_peer = [&](std::string_view id) { return !peer_ids.contains(id); };
  std::erase_if(titles, [&](const auto& entry) { return not_a_peer(entry.first); });
  std::erase_if(name_unsent, not_a_peer);
  std::erase_if(account_peers, [&](const auto& entry) { return not_a_peer(entry.first); });
}

// Validates every machine into a local list before it touches the state, so one bad entry returns
// an error and leaves the old group whole.
std::expected<void, GroupError> GroupState::apply_join(std::string_view join_group_id, const JoinResponse& answer) {
  if (answer.group_id != join_group_id) return std::unexpected(GroupError::GroupMismatch);
  std::vector<MachineConnection> machines;
  for (const auto& machine : answer.machines) {
    auto valid = TRY(validate_machine_connection(machine));
    // The answer may list this machine too; it must not become its own peer.
    if (valid.id != machine_id) machines.push_back(std::move(valid));
  }
  group_id = answer.group_id;
  coordinator_id = answer.coordinator_id;
  pairing_secret.clear();
  pairing_expires.clear();
  peers.clear();
  // Going through upsert_peer folds repeated IDs in the answer into one peer, the last entry
  // winning.
  for (auto& machine : machines) upsert_peer(std::move(machine));
  prune_names();
  return {};
}

}  // namespace core::group
