/*
 * Exercises how a group store manages the other machines of its group: finding them, renaming them
 * or this Mac, replacing their keys, and taking them in from or dropping them with the account.
 * The tests open a store, call its methods and compare the returned value with the JSON file and
 * the secret store. A peer is split between those two: its name, title and account mark are in the
 * file, its key is in the secret store under "peer:" plus its ID. Where a call should change
 * nothing, mark_file comes before it and file_untouched after it.
 */
#include "tests/store/group_fixture.hpp"

namespace store {
namespace {

using namespace group_test;

class GroupPeers : public GroupFile {
 protected:
  // This Mac with peers A ("Alpha", paired by code) and B ("Beta", from the account), both with keys.
  std::shared_ptr<GroupStore> open_group() {
    // The keys have to be stored before the file is opened, because the store reads them while
    // opening; a peer without an item would come up with an empty token.
    secrets->put("peer:" + kPeerA, key_of(kPeerA));
    secrets->put("peer:" + kPeerB, key_of(kPeerB));
    // The accountPeers entry is what makes B an account peer. A has none, so it counts as paired
    // by code.
    return open_with(R"({"machineId": ")" + kSelf + R"(", "machineName": "Mac Studio", "groupId": "g", "peers": [)" +
                     peer_json(kPeerA, "Alpha") + ", " + peer_json(kPeerB, "Beta") + R"(], "accountPeers": {")" + kPeerB +
                     R"(": "mark-b"}})");
  }
};

TEST_F(GroupPeers, LooksUpPeers) {
  auto store = open_group();
  EXPECT_EQ(store->peer(kPeerA), (MachineConnection{kPeerA, "Alpha", "http://100.64.0.2:43121", key_of(kPeerA), false}));
  EXPECT_EQ(store->peer(kPeerC), std::nullopt);
  EXPECT_TRUE(store->paired_by_code(kPeerA));
  EXPECT_FALSE(store->paired_by_code(kPeerB));
  // An unknown ID is not paired by code either, so false alone does not mean that a peer came from
  // the account.
  EXPECT_FALSE(store->paired_by_code(kPeerC));
  EXPECT_EQ(store->shown_peer_name(kPeerA), "Alpha");
  EXPECT_EQ(store->shown_peer_name(kPeerC), std::nullopt);
  EXPECT_EQ(store->account_view().account_peers, (std::map<std::string, std::string>{{kPeerB, "mark-b"}}));
}

TEST_F(GroupPeers, RenamingThisMacMakesEveryPeerPending) {
  auto store = open_group();
  // Outer spaces are trimmed and inner runs become one space, which gives "Studio Mac".
  auto renamed = store->rename(kSelf, "  Studio   Mac  ");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->machine_name, "Studio Mac");
  // own_names keeps the computer's own name while the chosen name differs from it.
  EXPECT_EQ(renamed->own_names.at(kSelf), "Mac Studio");
  EXPECT_EQ(file()["machineName"], "Studio Mac");
  EXPECT_EQ(file()["nameUnsent"], (nlohmann::json{kPeerA, kPeerB}));

  const auto unsent = store->name_unsent();
  EXPECT_EQ(unsent.name, "Studio Mac");
  ASSERT_EQ(unsent.peers.size(), 2u);
  // The file lists pending peers by ID only, but the returned ones carry their keys as well.
  EXPECT_EQ(unsent.peers[0].token, key_of(kPeerA));

  // A confirmation of a name that was replaced meanwhile leaves the peer pending.
  ASSERT_TRUE(store->rename(kSelf, "Third"));
  // name_sent says which name was delivered. "Studio Mac" is no longer the current name, so the
  // call succeeds and A stays pending; only the call with "Third" clears it.
  ASSERT_TRUE(store->name_sent(kPeerA, "Studio Mac"));
  EXPECT_EQ(store->name_unsent().peers.size(), 2u);
  ASSERT_TRUE(store->name_sent(kPeerA, "Third"));
  ASSERT_EQ(store->name_unsent().peers.size(), 1u);
  EXPECT_EQ(store->name_unsent().peers[0].id, kPeerB);
  EXPECT_EQ(file()["nameUnsent"], nlohmann::json{kPeerB});
}

TEST_F(GroupPeers, RenamingToTheSameNameSavesNothing) {
  auto store = open_group();
  // Marked after opening, so that a write made while opening does not count.
  mark_file();
  auto renamed = store->rename(kSelf, "");  // empty: back to the computer's name, which it already has
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->machine_name, "Mac Studio");
  EXPECT_FALSE(renamed->own_names.contains(kSelf));
  EXPECT_TRUE(file_untouched());
}

TEST_F(GroupPeers, TitlesOfPeers) {
  auto store = open_group();
  auto titled = store->rename(kPeerA, "Studio");
  ASSERT_TRUE(titled);
  // A title changes only what this Mac shows: A's own name is still "Alpha" in own_names.
  EXPECT_EQ(store->shown_peer_name(kPeerA), "Studio");
  EXPECT_EQ(titled->own_names.at(kPeerA), "Alpha");
  EXPECT_EQ(file()["titles"], (nlohmann::json{{kPeerA, "Studio"}}));

  // A title equal to the peer's own name is dropped, and with the last title gone the whole
  // "titles" member leaves the file.
  ASSERT_TRUE(store->rename(kPeerA, "Alpha"));
  EXPECT_FALSE(file().contains("titles"));
  EXPECT_EQ(store->shown_peer_name(kPeerA), "Alpha");

  auto unknown = store->rename(kPeerC, "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "machine not found");
}

TEST_F(GroupPeers, TitlesAreLimitedToSixtyFourCharacters) {
  auto store = open_group();
  struct Case {
    std::string title;
    bool accepted;
  };
  // The limit counts characters, not bytes: 63 x's and one é are 65 bytes in UTF-8 but 64
  // characters, so they pass. Control characters are refused with the same message, both U+0007
  // and U+0090 from the upper control range.
  const Case cases[] = {
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {std::string(63, 'x') + "\u00e9", true},
      {"bell\u0007", false},
      {"c1\u0090", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto renamed = store->rename(kPeerA, c.title);
    EXPECT_EQ(bool(renamed), c.accepted);
    if (!renamed) {
      EXPECT_EQ(renamed.error().message(), "a name can be up to 64 characters");
    }
  }
}

TEST_F(GroupPeers, PeersAnnounceTheirOwnNames) {
  auto store = open_group();
  ASSERT_TRUE(store->rename(kPeerA, "Studio"));
  struct Case {
    std::string name;
    bool accepted;
  };
  // Names announced by a peer have a limit of their own, 120 characters. A blank one is an error,
  // while a blank rename of this Mac goes back to the computer's name. A tab inside is refused,
  // not turned into a space.
  const Case cases[] = {
      {std::string(120, 'n'), true},
      {std::string(121, 'n'), false},
      {"   ", false},
      {"bell\u0007", false},
      {"tab\tinside", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = store->set_peer_name(kPeerA, c.name);
    EXPECT_EQ(bool(set), c.accepted);
    if (!set) {
      EXPECT_EQ(set.error().message(), "machine name is invalid");
    }
  }
  // An unknown peer is a successful call that returns false, not an error.
  EXPECT_EQ(store->set_peer_name(kPeerC, "Gamma"), false);

  // Announcing the title as the own name makes the title unneeded.
  ASSERT_EQ(store->set_peer_name(kPeerA, "  Studio "), true);
  EXPECT_EQ(store->peer(kPeerA)->name, "Studio");
  EXPECT_EQ(store->shown_peer_name(kPeerA), "Studio");
  EXPECT_FALSE(file().contains("titles"));

  mark_file();
  // True means that the peer is known, not that something changed: the repeated name is not saved
  // again.
  EXPECT_EQ(store->set_peer_name(kPeerA, "Studio"), true);
  EXPECT_TRUE(file_untouched());
}

TEST_F(GroupPeers, RemovingAPeerForgetsItsKey) {
  auto store = open_group();
  // B gets a title first, so that the test can see the removal clear it too.
  ASSERT_TRUE(store->rename(kPeerB, "Title"));
  auto removed = store->remove_peer(kPeerB);
  ASSERT_TRUE(removed);
  // The result has two layers: the outer one tells whether the call succeeded, the inner one holds
  // the removed peer or nothing if there was none.
  ASSERT_TRUE(*removed);
  EXPECT_EQ((*removed)->id, kPeerB);
  EXPECT_EQ(secrets->item("peer:" + kPeerB), std::nullopt);
  EXPECT_FALSE(file().contains("titles"));
  EXPECT_FALSE(file().contains("accountPeers"));
  // B came from the account, so its ID is remembered as ignored; otherwise the account could bring
  // it straight back.
  EXPECT_EQ(store->account_view().account_ignored, std::vector<std::string>{kPeerB});

  auto again = store->remove_peer(kPeerB);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // The second removal does not add the ID to the list again.
  EXPECT_EQ(store->account_view().account_ignored, std::vector<std::string>{kPeerB});
}

TEST_F(GroupPeers, AFailedSaveKeepsThePeerAndItsKey) {
  auto store = open_group();
  std::filesystem::remove(path());
  // A folder with an entry now stands where the file was, so the save cannot put its new file
  // there.
  write_text(path() / "blocker", "");
  EXPECT_FALSE(store->remove_peer(kPeerA));
  EXPECT_TRUE(store->peer(kPeerA));
  // The key has to outlast the failed save, or the peer that is kept could no longer be used.
  EXPECT_EQ(secrets->item("peer:" + kPeerA), key_of(kPeerA));
}

TEST_F(GroupPeers, ReplacesAPeerKeyInTheSecretStoreOnly) {
  auto store = open_group();
  const std::string new_key = "replacement-key-aaaaaaaaaaaaaa";
  ASSERT_EQ(store->update_peer_token(kPeerA, new_key), true);
  EXPECT_EQ(secrets->item("peer:" + kPeerA), new_key);
  EXPECT_EQ(read_text(path()).find(new_key), std::string::npos);
  EXPECT_EQ(store->update_peer_token(kPeerC, new_key), false);

  // The secret store refuses writes from here on. The peer must then keep its previous key in
  // memory, so that it still matches the stored one.
  secrets->fail(Operation::set, "refused");
  auto refused = store->update_peer_token(kPeerA, "third-key-aaaaaaaaaaaaaaaaaaaa");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Keychain: refused");
  EXPECT_EQ(store->peer(kPeerA)->token, new_key);
}

TEST_F(GroupPeers, AccountPeersComeAndGo) {
  auto store = open_group();
  EXPECT_EQ(store->set_account_peer(machine(kPeerA, "Alpha from account"), "m"), false);  // paired by code
  EXPECT_EQ(store->peer(kPeerA)->name, "Alpha");
  // This Mac's own ID is turned down, so it never becomes its own peer.
  EXPECT_EQ(store->set_account_peer(machine(kSelf, "Me"), "m"), false);

  EXPECT_EQ(store->set_account_peer(machine(kPeerC, "  Gamma "), "mark-c"), true);
  EXPECT_EQ(store->peer(kPeerC)->name, "Gamma");
  EXPECT_EQ(secrets->item("peer:" + kPeerC), key_of(kPeerC));
  EXPECT_EQ(file()["accountPeers"][kPeerC], "mark-c");

  EXPECT_EQ(store->drop_account_peer(kPeerA), false);  // paired by code
  EXPECT_EQ(store->drop_account_peer(kPeerC), true);
  EXPECT_FALSE(store->peer(kPeerC));
  EXPECT_EQ(secrets->item("peer:" + kPeerC), std::nullopt);
  // Dropping a peer on the account's side does not put it on the ignore list, unlike remove_peer,
  // so the account may add it again.
  EXPECT_TRUE(store->account_view().account_ignored.empty());

  ASSERT_TRUE(store->remove_peer(kPeerB));
  EXPECT_EQ(store->set_account_peer(machine(kPeerB, "Beta"), "mark-b"), false);  // ignored after removal
  ASSERT_TRUE(store->forget_account_ignored());
  EXPECT_EQ(store->set_account_peer(machine(kPeerB, "Beta"), "mark-b"), true);

  // A malformed ID is an error, whereas the peers turned down above gave a plain false.
  auto invalid = store->set_account_peer(machine("not-an-id", "X"), "m");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is<StoreError::Group>());
  EXPECT_EQ(invalid.error().message(), "machine ID is invalid");
}

TEST_F(GroupPeers, AnAccountPeerStartsAGroup) {
  // Opened without a group: the first account peer creates one, with a new 32-character ID and
  // this Mac as coordinator.
  auto store = open();
  ASSERT_EQ(store->set_account_peer(machine(kPeerA, "Alpha"), "m"), true);
  const auto state = file();
  EXPECT_EQ(state["groupId"].get<std::string>().size(), 32u);
  EXPECT_EQ(state["coordinatorId"], kSelf);
}

TEST_F(GroupPeers, ForgettingAnEmptyIgnoreListSavesNothing) {
  auto store = open_group();
  mark_file();
  ASSERT_TRUE(store->forget_account_ignored());
  ASSERT_TRUE(store->name_sent(kPeerA, "Mac Studio"));  // not pending: nothing to do
  EXPECT_TRUE(file_untouched());
}

}  // namespace
}  // namespace store
