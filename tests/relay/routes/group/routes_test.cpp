// The machine-group routes of one Mac's relay, called as the relay's router calls them.
#include "relay/routes/group/routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/time/rfc3339.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "tests/support/relay/group_relay.hpp"

namespace relay::routes::group {
namespace {

using base::http::Method;
using test_support::MemorySecretStore;
using Handler = boost::asio::awaitable<base::http::Response> (*)(state::Access&, base::http::Request&);

// The relay under test is built with this ID, so a successful join answers it as coordinatorId and
// as the first machine. An ID here is one character repeated 32 times, which keeps the machines of
// a test easy to tell apart.
const std::string kOwnId = std::string(32, 'c');
const std::string kJoinerId = std::string(32, 'd');

// Status and body are compared as a pair, so an expectation pins the exact bytes of the body as
// well as the code.
struct Answer {
  int status = 0;
  std::string body;
  bool operator==(const Answer&) const = default;
};
// GoogleTest finds this operator by argument-dependent lookup and prints a failed comparison as,
// for example, 401 followed by the body.
std::ostream& operator<<(std::ostream& out, const Answer& answer) { return out << answer.status << " " << answer.body; }

// The line break at the end is part of the expected body: error(401, "x") stands for {"error":"x"}
// plus one newline.
Answer error(int status, const std::string& text) { return {status, nlohmann::json{{"error", text}}.dump() + "\n"}; }

// Each test starts with a relay whose group has just been created and whose pairing code is open,
// so a join can be sent at once.
class GroupRoutesTest : public ::testing::Test {
 protected:
  GroupRoutesTest() { open_invitation(mac); }

  // A separate void function because ASSERT_TRUE returns from the function it stands in, which a
  // constructor does not allow.
  static void open_invitation(test_support::GroupRelay& relay) {
    ASSERT_TRUE(relay.group->create(std::chrono::system_clock::now()));
  }
  // Reads the group's current state at each call. A test that changes the group and still needs
  // the earlier code has to copy it first, as the refusal test does.
  std::string secret() const { return mac.group->read().state().pairing_secret; }
  std::string group_id() const { return mac.group->read().state().group_id; }

  // Runs one handler without a router, so the id parameter a route pattern would supply is set by
  // hand. An empty key sends no authorization header at all, which is different from sending an
  // empty one. The handler is a coroutine that takes the request by reference; block_on waits for
  // its end, so the local request outlives it.
  Answer call(test_support::GroupRelay& relay, Handler handler, Method method, const std::string& key,
              const std::string& id, std::string body) {
    base::http::Request request;
    request.method = method;
    if (!key.empty()) request.headers.add("authorization", "Bearer " + key);
    request.params = {{"id", id}};
    request.body = std::move(body);
    const auto response = base::async::block_on(runtime.executor(), handler(*relay.state->access, request));
    return {response.status, response.body};
  }
  // A join carries no access key and no id parameter: what admits the machine is the pairing
  // secret in the body.
  Answer join(const nlohmann::json& body) { return call(mac, &group::join, Method::post, "", "", body.dump()); }
  nlohmann::json request(const std::string& secret, nlohmann::json machine) const {
    return {{"groupId", group_id()}, {"secret", secret}, {"machine", std::move(machine)}};
  }
  static nlohmann::json joiner(const std::string& id = kJoinerId) {
    return {{"id", id}, {"name", " Laptop "}, {"url", "http://100.64.0.4:43121/"}, {"token", "token-of-the-joiner-0123456789"}};
  }

  // Declared before the relay, which takes its executor: members are built in this order and
  // destroyed in reverse, so the runtime outlives the relay that runs on it.
  base::async::Runtime runtime{2};
  test_support::GroupRelay mac{runtime.executor(), kOwnId};
};

TEST_F(GroupRoutesTest, AJoinAdmitsOneMacAndUsesTheCodeUp) {
  const auto answer = join(request(secret(), joiner()));
  ASSERT_EQ(answer.status, 200) << answer.body;
  // ordered_json keeps the members as they were sent. Plain json sorts its keys, and the dump of
  // the second machine compared below would then put token before url.
  const auto body = nlohmann::ordered_json::parse(answer.body);
  ASSERT_EQ(body.at("machines").size(), 2u);
  const auto& host = body["machines"][0];
  // The host's token is the key this Mac has just issued to the joiner. The joiner's own token
  // goes the other way: this Mac keeps it for the peer.
  const std::string key = host.at("token");
  // rfind with start position 0 can match only at the very beginning, so this is a prefix check.
  // The text stops right before the token's value because that key is not known in advance.
  EXPECT_EQ(answer.body.rfind("{\"groupId\":\"" + group_id() + "\",\"coordinatorId\":\"" + kOwnId +
                                  "\",\"machines\":[{\"id\":\"" + kOwnId + "\",\"name\":\"Studio\",\"url\":\"http://100.64.0.3:43121\",\"token\":",
                              0),
            0u)
      << answer.body;
  // The joiner must get a key of its own, never the relay's master key.
  EXPECT_NE(key, test_support::kMasterKey);
  const auto device = mac.device(kJoinerId);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->kind, "paired");
  // The device record holds a hash rather than the key, so the answered key is hashed before the
  // two are compared.
  EXPECT_EQ(device->hash, store::devices::hash_key(key));
  EXPECT_EQ(body["machines"][1].dump(),
            "{\"id\":\"" + kJoinerId + "\",\"name\":\"Laptop\",\"url\":\"http://100.64.0.4:43121\",\"token\":\"token-of-the-joiner-0123456789\"}");
  EXPECT_EQ(mac.group->peer(kJoinerId)->token, "token-of-the-joiner-0123456789");

  // A new machine ID rules out a refusal for being already paired, so the answer can only be about
  // the used-up code.
  EXPECT_EQ(join(request(secret(), joiner(std::string(32, 'e')))), error(401, "pairing code has expired"));
  EXPECT_TRUE(mac.group->read().state().pairing_secret.empty());
}

// All bodies run against one open invitation. None of them may use it up, add a peer or touch a
// device record, and the right code must still be in place when the table ends.
TEST_F(GroupRoutesTest, RefusedJoinsLeaveTheGroupAndTheDevicesAsTheyWere) {
  const std::string right = secret();
  std::string wrong = right;
  // Changes only the last character, so the length stays right: a secret ending in 0 now ends in
  // 1, and one with another ending now ends in 0.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // A browser is a device but not a group peer. Its ID therefore meets a different refusal,
  // "already in use", from that of the peer added next, "already paired".
  const auto browser =
      mac.state->access->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now()).value();
  mac.add_peer({std::string(32, 'a'), "Peer", "http://100.64.0.5:43121", "token-of-the-peer-0123456789", false});
  // A valid machine apart from one unknown member, which shows that the strict reading also covers
  // the nested object.
  auto extra_machine = joiner();
  extra_machine["role"] = "x";
  auto public_machine = joiner();
  public_machine["url"] = "http://8.8.8.8:43121";

  struct Case {
    std::string name;
    std::string body;
    Answer expected;
  };
  // A body that cannot be read as a pairing request gets 400, one that reads but is refused gets
  // 401. The array form belongs to the second kind: its elements are taken in the order groupId,
  // secret, machine, so it gets as far as the secret check and fails there on the wrong secret.
  const std::vector<Case> cases = {
      {"extra member", [&] { auto b = request(right, joiner()); b["extra"] = 1; return b.dump(); }(), error(400, "pairing request is invalid")},
      {"extra machine member", request(right, extra_machine).dump(), error(400, "pairing request is invalid")},
      {"text after the value", request(right, joiner()).dump() + " {}", error(400, "pairing request is invalid")},
      {"not json", "groupId=x", error(400, "pairing request is invalid")},
      {"other group", nlohmann::json{{"groupId", "other"}, {"secret", right}, {"machine", joiner()}}.dump(),
       error(401, "pairing code does not match this group")},
      {"no secret", nlohmann::json{{"groupId", group_id()}, {"machine", joiner()}}.dump(), error(401, "pairing code is invalid")},
      {"wrong secret", request(wrong, joiner()).dump(), error(401, "pairing code is invalid")},
      {"array form", nlohmann::json::array({group_id(), wrong, joiner()}).dump(), error(401, "pairing code is invalid")},
      {"public address", request(right, public_machine).dump(), error(401, "machine address must be on Tailscale or a private network")},
      {"itself", request(right, joiner(kOwnId)).dump(), error(401, "cannot join a Mac to itself")},
      {"a peer", request(right, joiner(std::string(32, 'a'))).dump(), error(401, "machine ID is already paired")},
      {"a browser's id", request(right, joiner(browser.device.id)).dump(), error(401, "machine ID is already in use")},
  };
  // Both snapshots are taken after the browser and the peer were added, so the comparison below
  // sees only what the joins did.
  const auto devices_before = mac.state->access->devices->list();
  const auto group_before = mac.group->read().state();
  for (const auto& c : cases) {
    // Uses call rather than join because some of the bodies are not JSON and have to be sent as
    // raw text.
    EXPECT_EQ(call(mac, &group::join, Method::post, "", "", c.body), c.expected) << c.name;
  }
  EXPECT_EQ(mac.state->access->devices->list(), devices_before);
  EXPECT_EQ(mac.group->read().state(), group_before);

  // Moves the expiry one second into the past, so the right secret is refused for its age alone.
  // It has to follow the state comparison above, since it changes the group itself. The temporary
  // from lock() ends with this statement, before the join starts.
  mac.group->lock().state().pairing_expires =
      base::time::format_rfc3339_nanos(std::chrono::system_clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(join(request(right, joiner())), error(401, "pairing code has expired"));
  EXPECT_FALSE(mac.device(kJoinerId));
}

TEST_F(GroupRoutesTest, AGroupFileThatFailedToLoadRefusesEveryJoin) {
  test_support::GroupRelay damaged{runtime.executor(), kOwnId, "{not json"};
  ASSERT_TRUE(damaged.group->load_error());
  // The secret and group ID come from the fixture's intact relay, not the damaged one. The answer
  // names the load error, not a mismatch of group or code.
  const auto answer = call(damaged, &group::join, Method::post, "", "", request(secret(), joiner()).dump());
  EXPECT_EQ(answer, error(401, "read machine group: " + *damaged.group->load_error()));
}

// A failed save is this Mac's failure, not the joiner's: 500, and the device store as it was, even
// where the join replaced a record.
TEST_F(GroupRoutesTest, AJoinWhoseSaveFailsPutsTheDeviceRecordBack) {
  // An earlier record for the joiner's ID with a different key hash and issued set to false. The
  // join has to replace it, which is what makes putting it back observable.
  const core::group::DeviceRecord imported{.id = kJoinerId, .name = "Old laptop", .created = "2026-01-01T00:00:00Z",
                                           .last_seen = "2026-01-01T00:00:00Z",
                                           .hash = store::devices::hash_key("an imported key"),
                                           .revoked = false, .kind = "paired", .issued = false};
  {
    // The inner block ends the lock before the join, which works on the same device store.
    auto locked = mac.state->access->devices->lock();
    locked.records().push_back(imported);
    ASSERT_TRUE(locked.save_locked());
  }
  const auto group_before = mac.group->read().state();
  // Only the write of this one peer's secret fails, so the join gets past its checks before it has
  // to undo its work.
  mac.secrets->fail(MemorySecretStore::Operation::set, "locked", "peer:" + kJoinerId);

  EXPECT_EQ(join(request(secret(), joiner())), error(500, "Keychain: locked"));
  EXPECT_EQ(mac.group->read().state(), group_before);
  const auto device = mac.device(kJoinerId);
  ASSERT_TRUE(device);
  // With the old hash back in place, it is again the imported key that matches this record, not
  // the one the failed join issued.
  EXPECT_EQ(device->hash, imported.hash);
  EXPECT_EQ(device->name, "Old laptop");
  EXPECT_FALSE(device->revoked);
  EXPECT_FALSE(device->issued);

  // Without a record to put back, the issued one is revoked.
  const std::string other = std::string(32, 'e');
  mac.secrets->fail(MemorySecretStore::Operation::set, "locked", "peer:" + other);
  // The code still works for a second attempt because the failed join left the group state,
  // pairing secret included, unchanged.
  EXPECT_EQ(join(request(secret(), joiner(other))), error(500, "Keychain: locked"));
  // The record stays in the store but is marked revoked, so the key issued for the failed join is
  // of no use.
  EXPECT_TRUE(mac.device(other)->revoked);
}

// Who may remove, re-key and rename which peer: "local", the paired Mac itself, and a browser.
TEST_F(GroupRoutesTest, PeerRoutesFollowTheCallerRules) {
  const std::string paired = std::string(32, '1');  // holds a key from this Mac
  const std::string unkeyed = std::string(32, '2');  // does not yet
  const std::string stranger = std::string(32, '9');
  mac.add_peer({paired, "Paired", "http://100.64.0.5:43121", "token-of-paired-0123456789", false});
  mac.add_peer({unkeyed, "Unkeyed", "http://100.64.0.6:43121", "token-of-unkeyed-0123456789", false});
  // The key the paired Mac would present to this relay. Calls made with it are that Mac acting for
  // itself, and the same key must not work on the other peer.
  const std::string paired_key =
      mac.state->access->devices->issue_peer(paired, "Paired", std::nullopt, std::chrono::system_clock::now())
          .value()
          .key;
  const std::string browser_key =
      mac.state->access->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now()).value().key;
  const std::string local = test_support::kMasterKey;
  // 24 bytes is the shortest key accepted: the table refuses 23 bytes, and also 257.
  const std::string key24 = nlohmann::json{{"token", std::string(24, 'k')}}.dump();
  const Answer updated{200, "{\"updated\":true}\n"};

  struct Case {
    const char* name;
    Handler handler;
    Method method;
    std::string caller;
    std::string id;
    std::string body;
    Answer expected;
  };
  // The cases run in order on shared state, so the removals come last. "local" may set the key of
  // a peer that holds none from this Mac, as with unkeyed, but not that of paired, which can do so
  // itself. A body of the wrong shape and a value of the wrong length are both 400 but with
  // different texts. An unknown peer is 403 for a key update and 404 for a removal.
  const std::vector<Case> cases = {
      {"key without a key", &update_peer_key, Method::post, "", paired, key24, error(401, "invalid access key")},
      {"key of a keyed peer by local", &update_peer_key, Method::post, local, paired, key24,
       error(403, "only the paired Mac may update its key")},
      {"key by a browser", &update_peer_key, Method::post, browser_key, unkeyed, key24,
       error(403, "only the paired Mac may update its key")},
      {"key of another peer", &update_peer_key, Method::post, paired_key, unkeyed, key24,
       error(403, "only the paired Mac may update its key")},
      {"key of a stranger", &update_peer_key, Method::post, local, stranger, key24,
       error(403, "only the paired Mac may update its key")},
      {"key by GET", &update_peer_key, Method::get, paired_key, paired, key24, error(405, "method not allowed")},
      {"key of 23 bytes", &update_peer_key, Method::post, paired_key, paired,
       nlohmann::json{{"token", std::string(23, 'k')}}.dump(), error(400, "machine access key is invalid")},
      {"key of 257 bytes", &update_peer_key, Method::post, paired_key, paired,
       nlohmann::json{{"token", std::string(257, 'k')}}.dump(), error(400, "machine access key is invalid")},
      {"key with an extra member", &update_peer_key, Method::post, paired_key, paired,
       nlohmann::json{{"token", std::string(24, 'k')}, {"x", 1}}.dump(), error(400, "key update is invalid")},
      {"key missing", &update_peer_key, Method::post, paired_key, paired, "{}", error(400, "key update is invalid")},
      {"key of 24 bytes", &update_peer_key, Method::post, paired_key, paired, key24, updated},
      {"key as an array", &update_peer_key, Method::post, local, unkeyed,
       nlohmann::json::array({std::string(30, 'u')}).dump(), updated},
      {"name by a browser", &update_peer_name, Method::post, browser_key, paired, "{\"name\":\"x\"}",
       error(403, "only the paired Mac may update its name")},
      {"empty name", &update_peer_name, Method::post, paired_key, paired, "{\"name\":\"  \"}",
       error(400, "machine name is invalid")},
      {"long name", &update_peer_name, Method::post, paired_key, paired,
       nlohmann::json{{"name", std::string(121, 'n')}}.dump(), error(400, "machine name is invalid")},
      {"name missing", &update_peer_name, Method::post, paired_key, paired, "{}", error(400, "name update is invalid")},
      {"name", &update_peer_name, Method::post, paired_key, paired, "{\"name\":\" Road laptop \"}", updated},
      {"remove by a browser", &remove_peer, Method::delete_, browser_key, paired, "",
       error(403, "only this Mac or that machine may remove it")},
      {"remove another peer", &remove_peer, Method::delete_, paired_key, unkeyed, "",
       error(403, "only this Mac or that machine may remove it")},
      {"remove by POST", &remove_peer, Method::post, local, paired, "", error(405, "method not allowed")},
      {"remove a stranger", &remove_peer, Method::delete_, local, stranger, "", error(404, "machine not found")},
      {"remove itself", &remove_peer, Method::delete_, paired_key, paired, "", {200, "{\"removed\":true}\n"}},
      {"remove by local", &remove_peer, Method::delete_, local, unkeyed, "", {200, "{\"removed\":true}\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(mac, c.handler, c.method, c.caller, c.id, c.body), c.expected) << c.name;
    // Checked inside the loop because later cases remove these peers. The name is a C string, so
    // it is turned into a std::string to compare text and not pointers.
    if (std::string(c.name) == "name") {
      EXPECT_EQ(mac.group->peer(paired)->name, "Road laptop");
      // A rename has to reach both the group's peer entry and the device record, trimmed in each.
      EXPECT_EQ(mac.device(paired)->name, "Road laptop");
    }
    if (std::string(c.name) == "key as an array") {
      // The single element of the array is taken as the token.
      EXPECT_EQ(mac.group->peer(unkeyed)->token, std::string(30, 'u'));
    }
  }
  EXPECT_EQ(mac.group->read().state().peers.size(), 0u);
  EXPECT_TRUE(mac.device(paired)->revoked);
  // Removing the peer also ended its key: the request that was answered with updated in the table
  // now fails at the key check.
  EXPECT_EQ(call(mac, &update_peer_key, Method::post, paired_key, paired, key24), error(401, "invalid access key"));
}

// A store that cannot save is this Mac's failure: 500, for the name as for the key.
TEST_F(GroupRoutesTest, StoreFailuresOfThePeerRoutesAnswer500) {
  const std::string peer = std::string(32, '1');
  mac.add_peer({peer, "Paired", "http://100.64.0.5:43121", "token-of-paired-0123456789", false});
  // Broken only once the peer is in place, so what fails is the save made by the route.
  mac.break_group_folder();
  const std::string local = test_support::kMasterKey;
  // The peer holds no key issued by this Mac, so "local" passes the caller rule for the key as
  // well as for the name. Otherwise the key case would stop at 403 and never reach the save.
  for (const auto& [handler, body] : std::vector<std::pair<Handler, std::string>>{
           {&update_peer_name, "{\"name\":\"Desk\"}"}, {&update_peer_key, "{\"token\":\"" + std::string(24, 'k') + "\"}"}}) {
    const auto answer = call(mac, handler, Method::post, local, peer, body);
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_NE(answer.body.find("Not a directory"), std::string::npos) << answer.body;
  }
  // The name in memory must not run ahead of the store: after the failed save it is still the old
  // one, not "Desk".
  EXPECT_EQ(mac.group->peer(peer)->name, "Paired");
}

}  // namespace
}  // namespace relay::routes::group
