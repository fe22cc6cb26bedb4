/*
 * Checks how GroupState changes when peers are added, pruned or replaced by a join. Each test
 * starts from joined_state, whose entries for the former peer "x" show what gets cleaned up.
 * apply_join first compares the group ID, then validates the machines, and only then replaces the
 * peer list and drops names and account entries that no longer belong to a peer. A failure at
 * either check must leave the state as it was.
 */
#include <gtest/gtest.h>

#include "core/group.hpp"

namespace {

using core::group::GroupError;
using core::group::GroupState;
using core::group::JoinResponse;
using core::group::MachineConnection;

std::string id_of(char c) { return std::string(32, c); }

// Expands the one-letter ID to 32 characters and adds a 32-character token. For the letters a to f
// this passes validation, so a test can spoil just the name or URL it is about.
MachineConnection machine(char id, std::string name, std::string url = "http://10.0.0.9:43121") {
  return {id_of(id), std::move(name), std::move(url), std::string(32, 't'), false};
}

// This Mac is "a", in a group with peers "b" and "c", with names and account entries for both and
// for a former peer "x".
GroupState joined_state() {
  GroupState state;
  state.machine_id = id_of('a');
  state.machine_name = "Air";
  state.group_id = "old-group";
  state.coordinator_id = id_of('b');
  state.pairing_secret = "secret";
  state.pairing_expires = "2025-01-01T00:00:00Z";
  state.peers = {machine('b', "Book"), machine('c', "Cube")};
  state.titles = {{id_of('b'), "Work"}, {id_of('c'), "Home"}, {id_of('x'), "Gone"}};
  state.name_unsent = {id_of('x'), id_of('c'), id_of('b')};
  state.account_peers = {{id_of('c'), "acct"}, {id_of('x'), "acct"}};
  state.account_ignored = {id_of('x')};
  return state;
}

TEST(GroupState, UpsertReplacesInPlaceOrAppends) {
  GroupState state = joined_state();
  // An ID already in the list keeps its position, so "b" is renamed at index 0 and "c" stays at 1;
  // an unknown ID such as "d" goes to the end.
  state.upsert_peer(machine('b', "Renamed"));
  ASSERT_EQ(state.peers.size(), 2u);
  EXPECT_EQ(state.peers[0].name, "Renamed");
  EXPECT_EQ(state.peers[1].id, id_of('c'));

  state.upsert_peer(machine('d', "Desk"));
  ASSERT_EQ(state.peers.size(), 3u);
  EXPECT_EQ(state.peers[2].id, id_of('d'));
}

TEST(GroupState, PruneKeepsOnlyEntriesOfPeers) {
  GroupState state = joined_state();
  // Entries for "x" disappear from titles, name_unsent and account_peers, and the survivors in
  // name_unsent keep their order, c before b. account_ignored is not tied to the peer list, so its
  // "x" remains.
  state.prune_names();
  EXPECT_EQ(state.titles, (std::map<std::string, std::string>{{id_of('b'), "Work"}, {id_of('c'), "Home"}}));
  EXPECT_EQ(state.name_unsent, (std::vector<std::string>{id_of('c'), id_of('b')}));
  EXPECT_EQ(state.account_peers, (std::map<std::string, std::string>{{id_of('c'), "acct"}}));
  EXPECT_EQ(state.account_ignored, std::vector<std::string>{id_of('x')});

  state.peers.clear();
  state.titles[id_of('a')] = "own";  // this Mac's own ID is no peer either
  state.prune_names();
  EXPECT_TRUE(state.titles.empty());
  EXPECT_TRUE(state.name_unsent.empty());
  EXPECT_TRUE(state.account_peers.empty());
  EXPECT_EQ(state.account_ignored.size(), 1u);
}

TEST(GroupState, JoinReplacesThePeerList) {
  GroupState state = joined_state();
  // The list covers several cases at once: a new peer with untidy text, this Mac itself, a peer
  // already known, another new one, and a second entry for "d". With "a" left out and the two "d"
  // entries merged, five machines become three peers.
  const JoinResponse answer{"new-group",
                            id_of('d'),
                            {machine('d', " Desk ", "HTTP://10.0.0.4:43121/"), machine('a', "Air"),
                             machine('c', "Cube"), machine('e', "Echo"), machine('d', "Desk 2")}};
  ASSERT_TRUE(state.apply_join("new-group", answer));

  EXPECT_EQ(state.group_id, "new-group");
  EXPECT_EQ(state.coordinator_id, id_of('d'));
  // The old pairing secret and expiry belonged to the previous group, so joining clears both.
  EXPECT_EQ(state.pairing_secret, "");
  EXPECT_EQ(state.pairing_expires, "");
  EXPECT_EQ(state.machine_id, id_of('a'));
  EXPECT_EQ(state.machine_name, "Air");
  // The joining Mac is no peer of itself; of two entries for "d" the later one takes the first's place.
  ASSERT_EQ(state.peers.size(), 3u);
  EXPECT_EQ(state.peers[0], machine('d', "Desk 2"));
  EXPECT_EQ(state.peers[1], machine('c', "Cube"));
  EXPECT_EQ(state.peers[2], machine('e', "Echo"));
  // "b" is gone and its title with it.
  EXPECT_EQ(state.titles, (std::map<std::string, std::string>{{id_of('c'), "Home"}}));
  EXPECT_EQ(state.name_unsent, std::vector<std::string>{id_of('c')});
  EXPECT_EQ(state.account_peers, (std::map<std::string, std::string>{{id_of('c'), "acct"}}));
  EXPECT_EQ(state.account_ignored, std::vector<std::string>{id_of('x')});
}

TEST(GroupState, JoinStoresValidatedConnections) {
  GroupState state = joined_state();
  auto given = machine('d', "  Desk  ", " HTTP://10.0.0.4:43121/ ");
  given.local = true;
  // Machines are stored in their validated form, trimmed and with local cleared, but the
  // coordinator ID is taken as given, without a check that it is well formed or names a peer.
  ASSERT_TRUE(state.apply_join("g", JoinResponse{"g", "unchecked coordinator", {given}}));
  EXPECT_EQ(state.coordinator_id, "unchecked coordinator");
  ASSERT_EQ(state.peers.size(), 1u);
  EXPECT_EQ(state.peers[0], (MachineConnection{id_of('d'), "Desk", "http://10.0.0.4:43121", std::string(32, 't'), false}));
}

TEST(GroupState, FailedJoinChangesNothing) {
  struct Case {
    const char* what;
    std::string group_id;
    JoinResponse answer;
    GroupError error;
  };
  // The first answer also has a machine with an empty name, yet reports GroupMismatch, so the
  // group comparison comes first. In the third, "e" has a public address and "f" an empty name;
  // the error for "e" shows that the first bad machine in list order decides. The last row shows
  // that this Mac's own entry is validated although it would not be stored.
  const Case cases[] = {
      {"another group, machines invalid too", "new-group",
       JoinResponse{"other-group", id_of('d'), {machine('d', "")}}, GroupError::GroupMismatch},
      {"group IDs compare exactly", "new-group", JoinResponse{"New-Group", "", {}}, GroupError::GroupMismatch},
      {"one invalid machine among valid ones", "new-group",
       JoinResponse{"new-group", id_of('d'), {machine('d', "Desk"), machine('e', "Echo", "http://8.8.8.8"),
                                              machine('f', "")}},
       GroupError::AddressNotPrivate},
      {"the joining Mac's own entry is validated too", "new-group",
       JoinResponse{"new-group", id_of('d'), {machine('d', "Desk"), machine('a', "")}}, GroupError::InvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so a change left behind by one failed join cannot affect the next.
    GroupState state = joined_state();
    const auto result = state.apply_join(c.group_id, c.answer);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // Compares the whole state, which would also catch a valid "d" being stored before a later
    // machine fails.
    EXPECT_EQ(state, joined_state());
  }
}

}  // namespace
