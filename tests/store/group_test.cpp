/*
 * Checks how a group store opens, saves and shows a machine group, and how it invites and joins.
 * The tests prepare the JSON file and the secret store, open a store and look at both again along
 * with the error texts. A file that cannot be read sets a load error; the store then runs on a
 * fresh identity in memory and refuses to save, so the file keeps its content. State is looked at
 * through read() and changed through lock(), where a change reaches the file only with save().
 */
#include "store/group.hpp"

#include "tests/store/group_fixture.hpp"

namespace store {
namespace {

using namespace group_test;

TEST_F(GroupFile, AFirstStartWritesTheFreshIdentity) {
  auto store = open();
  EXPECT_EQ(store->load_error(), std::nullopt);
  // The exact text fixes the format: two spaces of indentation, no newline at the end, and empty
  // members left out. This Mac's own key is not among them.
  EXPECT_EQ(read_text(path()), "{\n  \"machineId\": \"" + kSelf + "\",\n  \"machineName\": \"Mac Studio\"\n}");
  EXPECT_EQ(test_support::mode_of(path()), 0600);
  EXPECT_TRUE(secrets->items().empty());
}

TEST_F(GroupFile, ALaterStartKeepsTheSavedIdentity) {
  auto store = open_with(R"({"machineId": "saved-id", "machineName": "Saved name"})");
  // The saved ID and name win over the fresh ones. The advertised entry has an empty token; only
  // local_machine() and the group view carry the key.
  EXPECT_EQ(store->advertised(), (MachineConnection{"saved-id", "Saved name", "http://127.0.0.1:43121", "", false}));
}

TEST_F(GroupFile, AnUnreadableFileIsKeptAndChangesAreRefused) {
  struct Case {
    std::string content;
    std::string error_part;
  };
  // Each case stops the load in a different way: a required field missing, broken syntax, a
  // repeated field, a field missing inside a peer, and a null, which does not count as an absent
  // field.
  const Case cases[] = {
      {"{}", "missing field `machineId`"},
      {"not json", " at line 1 column "},
      {R"({"machineId": "x", "machineName": "y", "machineId": "z"})", "duplicate field `machineId`"},
      {R"({"machineId": "x", "machineName": "y", "peers": [{"id": "p", "name": "n", "url": "u"}]})", "missing field `token`"},
      {R"({"machineId": "x", "machineName": "y", "groupId": null})", "invalid type: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto store = open_with(c.content);
    ASSERT_TRUE(store->load_error());
    EXPECT_NE(store->load_error()->find(c.error_part), std::string::npos) << *store->load_error();
    const std::string refusal = "read machine group: " + *store->load_error();

    auto created = store->create(kNow);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is<StoreError::GroupUnreadable>());
    EXPECT_EQ(created.error().message(), refusal);
    EXPECT_EQ(store->rename(kSelf, "New").error().message(), refusal);
    EXPECT_EQ(store->set_account_peer(machine(kPeerA, "A"), "mark").error().message(), refusal);
    // An empty code and answer would fail a join anyway; getting the load error shows that it is
    // checked before the join itself.
    EXPECT_EQ(store->commit_join({}, {}).error().message(), refusal);
    // Changing the local key still succeeds, since it takes effect in memory, but the file must
    // stay as it was.
    EXPECT_TRUE(store->set_local_token("other-token"));
    EXPECT_EQ(store->lock().save().error().message(), refusal);
    EXPECT_EQ(read_text(path()), c.content);
    // A fresh identity serves meanwhile.
    EXPECT_EQ(store->advertised().id, kSelf);
  }
}

TEST_F(GroupFile, AFolderInPlaceOfTheFileIsALoadError) {
  std::filesystem::create_directories(path());
  auto store = open();
  EXPECT_EQ(store->load_error(), "Is a directory (os error 21)");
}

TEST_F(GroupFile, KeysInTheFileMoveToTheSecretStore) {
  // Only A has its key in the file; B and C have neither a key there nor an item in the secret
  // store.
  auto store = open_with(R"({"machineId": ")" + kSelf + R"(", "machineName": "Mac Studio", "peers": [)" +
                         peer_json(kPeerA, "A", "clear-text-key-aaaaaaaaaaaaaa") + ", " + peer_json(kPeerB, "B") + ", " +
                         peer_json(kPeerC, "C") + "]}");
  ASSERT_EQ(store->load_error(), std::nullopt);
  EXPECT_EQ(secrets->item("peer:" + kPeerA), "clear-text-key-aaaaaaaaaaaaaa");
  const auto on_disk = file();
  // The token stays in the file as an empty string instead of being left out, because a peer
  // without that field would make the next load fail.
  for (const auto& peer : on_disk["peers"]) EXPECT_EQ(peer["token"], "");
  EXPECT_EQ(read_text(path()).find("clear-text-key"), std::string::npos);
  // B has no item: it stays without a key, and nothing is stored for it.
  EXPECT_EQ(store->peer(kPeerB)->token, "");
  EXPECT_EQ(secrets->item("peer:" + kPeerB), std::nullopt);
}

TEST_F(GroupFile, KeysAreReadBackFromTheSecretStore) {
  secrets->put("peer:" + kPeerA, "stored-key-aaaaaaaaaaaaaaaaaa");
  auto store = open_with(R"({"machineId": ")" + kSelf + R"(", "machineName": "M", "peers": [)" + peer_json(kPeerA, "A") + "]}");
  EXPECT_EQ(store->peer(kPeerA)->token, "stored-key-aaaaaaaaaaaaaaaaaa");
  // Known keys are not written again.
  secrets->clear_calls();
  ASSERT_TRUE(store->lock().save());
  ASSERT_TRUE(store->lock().save());
  EXPECT_EQ(secrets->count(Operation::set), 0u);
}

TEST_F(GroupFile, ASecretStoreFailureWhileOpeningIsALoadError) {
  secrets->put("peer:" + kPeerB, "stored-key-bbbbbbbbbbbbbbbbbb");
  // Only the read of A's item fails; B's item could be read.
  secrets->fail(Operation::get, "the helper did not answer", "peer:" + kPeerA);
  const std::string content = R"({"machineId": ")" + kSelf + R"(", "machineName": "M", "peers": [)" +
                              peer_json(kPeerA, "A") + ", " + peer_json(kPeerB, "B") + "]}";
  auto store = open_with(content);
  EXPECT_EQ(store->load_error(), "Keychain: the helper did not answer");
  // One failed read fails the whole load: B is still listed but has no key, although its item
  // exists.
  EXPECT_EQ(store->peer(kPeerB)->token, "");
  EXPECT_EQ(read_text(path()), content);
}

TEST_F(GroupFile, CreatesAnInvitation) {
  auto store = open("http://100.64.0.1:43121");
  // The extra 250 ms show up as ".25" in the expiry. Trailing zeros are dropped, and the second
  // invitation, on a whole second, has no fraction at all.
  auto created = store->create(kNow + 250ms);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->expires_at, "2026-12-20T05:31:07.25Z");
  const auto state = file();
  EXPECT_EQ(state["groupId"].get<std::string>().size(), 32u);
  EXPECT_EQ(state["coordinatorId"], kSelf);
  EXPECT_EQ(state["pairingSecret"].get<std::string>().size(), 48u);
  EXPECT_EQ(state["pairingExpires"], "2026-12-20T05:31:07.25Z");

  // Decoded at a fixed time before the expiry, since a late code would be refused.
  auto code = group::decode_pairing_code(created->code, *base::time::parse_rfc3339("2026-12-20T05:20:00Z"));
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, (PairingCode{1, state["groupId"], kSelf, "http://100.64.0.1:43121", state["pairingSecret"],
                                "2026-12-20T05:31:07.25Z"}));
  EXPECT_EQ(created->group.machines.size(), 1u);
  EXPECT_EQ(created->group.group_id, state["groupId"]);

  // A second invitation keeps the group but replaces the secret, so the first code no longer
  // matches the saved one. The expiry moves with the clock, from 05:31:07.25 to 05:32:07.
  auto second = store->create(kNow + 1min);
  ASSERT_TRUE(second);
  EXPECT_EQ(file()["groupId"], state["groupId"]);
  EXPECT_NE(file()["pairingSecret"], state["pairingSecret"]);
  EXPECT_EQ(file()["pairingExpires"], "2026-12-20T05:32:07Z");
}

TEST_F(GroupFile, AnInvitationNeedsAReachableAddress) {
  auto store = open("");
  auto created = store->create(kNow);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "connect this Mac to Tailscale or a private LAN before creating a group");
  // The address is checked before a group is made, so the refusal leaves no group ID behind.
  EXPECT_FALSE(file().contains("groupId"));
}

TEST_F(GroupFile, AFailedSaveOfAnInvitationKeepsOnlyTheNewGroup) {
  auto store = open("http://100.64.0.1:43121");
  std::filesystem::remove(path());
  write_text(path() / "blocker", "");  // the rename onto a full folder fails

  auto created = store->create(kNow);
  ASSERT_FALSE(created);
  // rfind with position 0 tests for a prefix; the system's reason follows it and is not compared.
  EXPECT_EQ(created.error().message().rfind("write machine group " + path().string() + ": ", 0), 0u);
  {
    // The block ends the shared access before set_local_token below changes the store.
    const auto shared = store->read();
    // The secret and expiry are taken back because the caller never got the code, but the new
    // group ID and coordinator stay in memory.
    EXPECT_EQ(shared.state().pairing_secret, "");
    EXPECT_EQ(shared.state().pairing_expires, "");
    EXPECT_EQ(shared.state().group_id.size(), 32u);
    EXPECT_EQ(shared.state().coordinator_id, kSelf);
  }
  // The group reaches the file with the next save that works.
  std::filesystem::remove_all(path());
  // This call serves as a plain save: it carries the group left in memory into the file.
  ASSERT_TRUE(store->set_local_token("another-key"));
  EXPECT_EQ(file()["groupId"], store->read().state().group_id);
  EXPECT_FALSE(file().contains("pairingSecret"));
}

TEST_F(GroupFile, CommitsAJoinThatListsTheInviter) {
  auto store = open();
  const PairingCode code{1, "1234567890abcdef1234567890abcdef", kPeerA, "http://100.64.0.2:43121", "s", "e"};
  // Lists B but not A, whose ID the code names as the inviter.
  const JoinResponse others_only{.group_id = code.group_id, .coordinator_id = kPeerA, .machines = {machine(kPeerB, "B")}};
  auto refused = store->commit_join(code, others_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the other Mac did not answer for itself");
  // Nothing of a refused join is kept, not even B, which was valid in itself.
  EXPECT_TRUE(store->read().state().peers.empty());

  JoinResponse other_group = others_only;
  // This answer also lacks the inviter, so the message shows that the group is compared first.
  other_group.group_id = "ffffffffffffffffffffffffffffffff";
  auto mismatch = store->commit_join(code, other_group);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().is<StoreError::Group>());
  EXPECT_EQ(mismatch.error().message(), "the other Mac returned a different group");

  JoinResponse invalid = others_only;
  // The inviter is listed now, so what is left to refuse is its public address.
  invalid.machines.push_back(machine(kPeerA, "A", "8.8.8.8"));
  EXPECT_EQ(store->commit_join(code, invalid).error().message(), "machine address must be on Tailscale or a private network");

  // The answer names this Mac too. It must not become its own peer, so the view has three machines
  // but the file only two peers.
  const JoinResponse answer{.group_id = code.group_id,
                            .coordinator_id = kPeerA,
                            .machines = {machine(kPeerA, "A"), machine(kSelf, "Mac Studio"), machine(kPeerB, "B")}};
  auto joined = store->commit_join(code, answer);
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(joined->group_id, code.group_id);
  ASSERT_EQ(joined->machines.size(), 3u);
  EXPECT_EQ(joined->machines[0].id, kSelf);
  EXPECT_TRUE(joined->machines[0].local);
  EXPECT_EQ(joined->machines[0].token, kMasterKey);
  EXPECT_EQ(file()["coordinatorId"], kPeerA);
  EXPECT_EQ(file()["peers"].size(), 2u);
  EXPECT_EQ(secrets->item("peer:" + kPeerA), key_of(kPeerA));
  EXPECT_EQ(read_text(path()).find(key_of(kPeerA)), std::string::npos);
}

TEST_F(GroupFile, TheViewShowsTitlesAndSortsByLowerCasedName) {
  auto store = open_with(R"({"machineId": ")" + kSelf + R"(", "machineName": "Renamed", "peers": [)" +
                         peer_json(kPeerA, "bob") + ", " + peer_json(kPeerB, "Alice") + ", " + peer_json(kPeerC, "alice") + ", " +
                         peer_json("dddddddddddddddddddddddddddddddd", "Mac mini") + R"(], "titles": {"dddddddddddddddddddddddddddddddd": "Studio"},)" +
                         R"( "accountPeers": {")" + kPeerC + R"(": "m"}})");
  const auto view = store->read().info();
  std::vector<std::string> names;
  for (const auto& machine : view.machines) names.push_back(machine.name);
  // This Mac comes first whatever its name; the others are sorted by the name shown. "Alice" and
  // "alice" are equal in lower case and stand in the order of the file. "Mac mini" appears under
  // its title.
  EXPECT_EQ(names, (std::vector<std::string>{"Renamed", "Alice", "alice", "bob", "Studio"}));
  EXPECT_EQ(view.machines[0].url, "http://127.0.0.1:43121");
  // Only machines shown under another name have an entry here: this Mac, saved as "Renamed", and
  // the peer with a title.
  EXPECT_EQ(view.own_names, (std::map<std::string, std::string>{{kSelf, "Mac Studio"},
                                                                 {"dddddddddddddddddddddddddddddddd", "Mac mini"}}));
  EXPECT_EQ(view.account_ids, std::vector<std::string>{kPeerC});
}

TEST_F(GroupFile, LowerCasingFollowsUnicode) {
  // Lower-casing ASCII letters only would leave É (U+00C9) below é (U+00E9) and put "Émile" first.
  // With both starting with é, the second letters decide, and a comes before m.
  auto store = open_with(R"({"machineId": ")" + kSelf + R"(", "machineName": "Mac Studio", "peers": [)" +
                         peer_json(kPeerA, "\u00c9mile") + ", " + peer_json(kPeerB, "\u00e9a") + ", " + peer_json(kPeerC, "Zed") + "]}");
  std::vector<std::string> names;
  for (const auto& machine : store->read().info().machines) names.push_back(machine.name);
  // Lower-cased, "Émile" sorts with "éa" after "zed", not before it as its capital would.
  EXPECT_EQ(names, (std::vector<std::string>{"Mac Studio", "Zed", "\u00e9a", "\u00c9mile"}));
}

TEST_F(GroupFile, TheInvitingMacAcceptsAJoinUnderTheLock) {
  auto store = open("http://100.64.0.1:43121");
  ASSERT_TRUE(store->create(kNow));
  {
    // Adding the peer and clearing the secret happen under one lock and in one save, so the file
    // never holds the new peer together with an invitation that is already used.
    auto locked = store->lock();
    locked.state().upsert_peer(machine(kPeerA, "A"));
    locked.state().pairing_secret.clear();
    locked.state().pairing_expires.clear();
    ASSERT_TRUE(locked.save());
    EXPECT_EQ(locked.local_machine(), (MachineConnection{kSelf, "Mac Studio", "http://100.64.0.1:43121", kMasterKey, false}));
  }
  EXPECT_FALSE(file().contains("pairingSecret"));
  // save() also stored the new peer's key, although upsert_peer had only changed the state in
  // memory.
  EXPECT_EQ(secrets->item("peer:" + kPeerA), key_of(kPeerA));
}

TEST_F(GroupFile, PublicAddressAndLocalToken) {
  auto store = open();
  mark_file();
  store->set_public_url("http://100.64.0.9:43121");
  // The public address is kept in memory only, so changing it writes nothing.
  EXPECT_TRUE(file_untouched());
  EXPECT_EQ(store->advertised().url, "http://100.64.0.9:43121");
  ASSERT_TRUE(store->set_local_token("new-master-key"));
  EXPECT_EQ(store->lock().local_machine().token, "new-master-key");
  EXPECT_EQ(store->read().info().machines[0].token, "new-master-key");
}

TEST_F(GroupFile, AStoreWithoutAPathCannotSave) {
  // An empty path still gives a store, with the load error set, so callers do not have to handle a
  // failed open.
  auto store = GroupStore::open_inner("", {.id = kSelf, .name = "M", .url = "u", .token = "t", .local = true}, "u", secrets);
  EXPECT_EQ(store->load_error(), "machine group storage is unavailable");
}

}  // namespace
}  // namespace store
