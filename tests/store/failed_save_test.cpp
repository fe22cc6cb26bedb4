// What every changing call of the device and group stores leaves behind when its save fails: additions
// and renames leave memory as it was, so a later save cannot write a change its caller was told had
// failed; revocations hold at once and reach the file with the next save that works.
#include <functional>

#include "store/devices.hpp"
#include "tests/store/group_fixture.hpp"

namespace store {
namespace {

using namespace group_test;

// A folder with something in it where the file was: the rename of every new version onto it fails.
void break_saves(const std::filesystem::path& file) {
  std::filesystem::remove_all(file);
  write_text(file / "blocker", "");
}
void mend_saves(const std::filesystem::path& file) { std::filesystem::remove_all(file); }

class FailedSave : public GroupFile {
 protected:
  std::filesystem::path devices_path() const { return dir / "support" / "devices.json"; }

  // The local record, a browser "b1" and an issued peer with keys "local-key", "browser-key" and
  // "peer-key", and an imported peer with "imported-key".
  std::shared_ptr<DeviceStore> open_devices() {
    write_text(devices_path(), R"({"devices": [
      {"id": "local", "name": "This Mac", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("local-key") + R"(", "kind": "local"},
      {"id": "b1", "name": "Phone", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("browser-key") + R"(", "kind": "browser"},
      {"id": ")" + kPeerA + R"(", "name": "Alpha", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("peer-key") + R"(", "kind": "paired", "issued": true},
      {"id": ")" + kPeerB + R"(", "name": "Beta", "created": "c", "lastSeen": "l", "hash": ")" + devices::hash_key("imported-key") + R"(", "kind": "paired"}
    ]})");
    auto store = DeviceStore::open(devices_path(), "local-key", kNow);
    EXPECT_TRUE(store) << store.error().message();
    return *store;
  }

  // Peers A (paired by code) and B (from the account), C ignored, this Mac's name not yet sent to A.
  std::shared_ptr<GroupStore> open_group() {
    secrets->put("peer:" + kPeerA, key_of(kPeerA));
    secrets->put("peer:" + kPeerB, key_of(kPeerB));
    return open_with(R"({"machineId": ")" + kSelf + R"(", "machineName": "Mac Studio", "groupId": "g", "peers": [)" +
                     peer_json(kPeerA, "Alpha") + ", " + peer_json(kPeerB, "Beta") + R"(], "nameUnsent": [")" + kPeerA +
                     R"("], "accountPeers": {")" + kPeerB + R"(": "mark-b"}, "accountIgnored": [")" + kPeerC + R"("]})");
  }
};

std::optional<std::string> authenticated(DeviceStore& store, std::string_view key) {
  const auto device = store.authenticate(key, kNow);
  return device ? std::optional(device->id) : std::nullopt;
}

TEST_F(FailedSave, DeviceAdditionsAreUndoneAndRevocationsHold) {
  struct Case {
    const char* call;
    std::function<bool(DeviceStore&)> change;  // true when the call reported success
    // What memory shows after the failed call, and again after reopening once a save worked.
    std::function<void(DeviceStore&)> check;
  };
  const auto unchanged = [](DeviceStore& store) {
    EXPECT_EQ(store.list().size(), 4u);
    EXPECT_EQ(store.list()[1].name, "Phone");
    EXPECT_EQ(authenticated(store, "local-key"), "local");
    EXPECT_EQ(authenticated(store, "browser-key"), "b1");
    EXPECT_EQ(authenticated(store, "peer-key"), kPeerA);
  };
  const Case cases[] = {
      {"issue_peer", [](DeviceStore& s) { return bool(s.issue_peer(kPeerC, "Gamma", "gamma-key", kNow)); },
       [&](DeviceStore& s) {
         unchanged(s);
         EXPECT_EQ(authenticated(s, "gamma-key"), std::nullopt);
       }},
      {"issue_peer over a revoked record",
       [](DeviceStore& s) { return s.revoke(kPeerA).has_value() && bool(s.issue_peer(kPeerA, "Again", "again-key", kNow)); },
       [](DeviceStore& s) {
         EXPECT_EQ(authenticated(s, "again-key"), std::nullopt);
         EXPECT_EQ(authenticated(s, "peer-key"), std::nullopt);
       }},
      {"issue_browser", [](DeviceStore& s) { return bool(s.issue_browser("Tablet", kNow)); }, unchanged},
      {"rename", [](DeviceStore& s) { return bool(s.rename("b1", "Renamed")); }, unchanged},
      {"revoke", [](DeviceStore& s) { return bool(s.revoke("b1")); },
       [](DeviceStore& s) {
         EXPECT_EQ(authenticated(s, "browser-key"), std::nullopt);
         EXPECT_FALSE(s.is_active("b1"));
         EXPECT_EQ(authenticated(s, "peer-key"), kPeerA);
       }},
      {"revoke_kind", [](DeviceStore& s) { return bool(s.revoke_kind("paired")); },
       [](DeviceStore& s) {
         EXPECT_EQ(authenticated(s, "peer-key"), std::nullopt);
         EXPECT_FALSE(s.is_issued_peer(kPeerA));
         EXPECT_EQ(authenticated(s, "browser-key"), "b1");
       }},
      {"rotate_local_with", [](DeviceStore& s) { return bool(s.rotate_local_with("new-local-key", kNow)); },
       [](DeviceStore& s) {
         EXPECT_EQ(authenticated(s, "local-key"), std::nullopt);
         EXPECT_EQ(authenticated(s, "new-local-key"), "local");
       }},
      {"disable_imported_peer_keys", [](DeviceStore& s) { return bool(s.disable_imported_peer_keys()); },
       [](DeviceStore& s) {
         EXPECT_EQ(authenticated(s, "imported-key"), std::nullopt);
         EXPECT_EQ(authenticated(s, "peer-key"), kPeerA);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    auto store = open_devices();
    break_saves(devices_path());
    EXPECT_FALSE(c.change(*store));
    c.check(*store);
    mend_saves(devices_path());
    ASSERT_TRUE(store->save());
    auto reopened = DeviceStore::open(devices_path(), "", kNow);
    ASSERT_TRUE(reopened);
    c.check(**reopened);
  }
}

TEST_F(FailedSave, GroupChangesAreUndone) {
  const PairingCode code{1, "g", kPeerA, "http://100.64.0.2:43121", "s", "e"};
  struct Case {
    const char* call;
    std::function<bool(GroupStore&)> change;
  };
  const Case cases[] = {
      {"create", [](GroupStore& s) { return bool(s.create(kNow)); }},
      {"commit_join",
       [&](GroupStore& s) {
         return bool(s.commit_join(code, {.group_id = "g",
                                          .coordinator_id = kPeerA,
                                          .machines = {machine(kPeerA, "A"), machine(kSelf, "Mac Studio"),
                                                       machine(kPeerC, "Gamma", "100.64.0.3")}}));
       }},
      {"rename this Mac", [](GroupStore& s) { return bool(s.rename(kSelf, "Studio")); }},
      {"rename a peer", [](GroupStore& s) { return bool(s.rename(kPeerA, "First")); }},
      {"set_peer_name", [](GroupStore& s) { return bool(s.set_peer_name(kPeerA, "Alpha Two")); }},
      {"name_sent", [](GroupStore& s) { return bool(s.name_sent(kPeerA, "Mac Studio")); }},
      {"remove_peer", [](GroupStore& s) { return bool(s.remove_peer(kPeerA)); }},
      {"update_peer_token", [](GroupStore& s) { return bool(s.update_peer_token(kPeerA, "new-token")); }},
      {"set_account_peer", [](GroupStore& s) { return bool(s.set_account_peer(machine(kPeerB, "Beta Two"), "mark-2")); }},
      {"drop_account_peer", [](GroupStore& s) { return bool(s.drop_account_peer(kPeerB)); }},
      {"forget_account_ignored", [](GroupStore& s) { return bool(s.forget_account_ignored()); }},
      {"set_local_token", [](GroupStore& s) { return bool(s.set_local_token("another-key")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    std::filesystem::remove_all(dir / "support");
    auto store = open_group();
    const auto before = store->read().state();
    const auto machines_before = store->read().info().machines;
    const std::string file_before = read_text(path());
    break_saves(path());
    EXPECT_FALSE(c.change(*store));
    EXPECT_EQ(store->read().state(), before);
    EXPECT_EQ(store->read().info().machines, machines_before);  // the local token included
    mend_saves(path());
    ASSERT_TRUE(store->lock().save());
    EXPECT_EQ(read_text(path()), file_before);
  }
}

}  // namespace
}  // namespace store
