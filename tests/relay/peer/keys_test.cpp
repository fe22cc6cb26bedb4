// The key push, the rotation of the relay master key and the renaming of machines, on one Mac's
// relay state whose peers are fake relays on 127.0.0.1.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/peer/key_push.hpp"
#include "relay/peer/rename.hpp"
#include "relay/peer/rotation.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/relay/group_relay.hpp"

namespace relay::peer {
namespace {

using namespace std::chrono_literals;
using core::group::MachineConnection;
using test_support::MemorySecretStore;

const std::string kOwnId = std::string(32, 'c');
const std::string kRoute = "/api/group/peers/" + kOwnId + "/key";

std::string peer_id(char c) { return std::string(32, c); }

// A URL on 127.0.0.1 at which nothing listens.
std::string closed_url() { return "http://127.0.0.1:9"; }

class PeerKeysTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  std::vector<std::string> issue() { return run(issue_keys(*mac.state->access, *mac.group, client, kOwnId)); }
  // The key a request pushed, after checking that it is a new key of 48 lowercase hex digits.
  static std::string pushed_key(const test_support::http::ReceivedRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    const std::string key = body.at("token");
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{48}"))) << key;
    EXPECT_EQ(body.size(), 1u);
    return key;
  }
  bool authenticates_as_local(const std::string& key) {
    base::http::Headers headers;
    headers.add("authorization", "Bearer " + key);
    return routes::bearer_device(*mac.state->access, headers) == std::optional<std::string>("local");
  }

  base::async::Runtime runtime{4};
  test_support::GroupRelay mac{runtime.executor(), kOwnId};
  PeerClient client{2s};
};

TEST_F(PeerKeysTest, KeysAreRecordedOnlyForPeersThatTookThem) {
  test_support::http::ScriptedService taking;
  test_support::http::ScriptedService refusing;
  taking.answer("POST", kRoute, {.status = 200, .headers = {}, .body = "{\"updated\":true}", .delay = 0ms});
  refusing.answer("POST", kRoute, {.status = 403, .headers = {}, .body = "{\"error\":\"no\"}", .delay = 0ms});
  mac.add_peer({peer_id('1'), "Taking", taking.url() + "//", "token-of-taking-0123456789", false});
  mac.add_peer({peer_id('2'), "Offline", closed_url(), "token-of-offline-0123456789", false});
  mac.add_peer({peer_id('3'), "No token", taking.url(), "", false});
  mac.add_peer({peer_id('4'), "Refusing", refusing.url(), "token-of-refusing-0123456789", false});

  EXPECT_EQ(issue(), (std::vector<std::string>{peer_id('2'), peer_id('3'), peer_id('4')}));

  const auto taken = taking.requests();
  ASSERT_EQ(taken.size(), 1u) << "nothing is sent for the peer without a token";
  EXPECT_EQ(taken[0].target, kRoute) << "exactly one slash before the route";
  EXPECT_EQ(taken[0].headers.get("authorization"), "Bearer token-of-taking-0123456789");
  EXPECT_EQ(taken[0].headers.get("content-type"), "application/json");
  const auto record = mac.device(peer_id('1'));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, "paired");
  EXPECT_EQ(record->name, "Taking");
  EXPECT_TRUE(record->issued);
  EXPECT_EQ(record->hash, store::devices::hash_key(pushed_key(taken[0])));
  for (char pending : {'2', '3', '4'}) EXPECT_FALSE(mac.device(peer_id(pending))) << pending;

  // The next run leaves the served peer alone and offers the refusing one a new key.
  EXPECT_EQ(issue(), (std::vector<std::string>{peer_id('2'), peer_id('3'), peer_id('4')}));
  EXPECT_EQ(taking.requests().size(), 1u);
  const auto offered = refusing.requests();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_NE(pushed_key(offered[0]), pushed_key(offered[1]));
}

TEST_F(PeerKeysTest, RunsAtTheSameTimeGiveAPeerOneKey) {
  test_support::http::ScriptedService peer;
  peer.answer("POST", kRoute, {.status = 200, .headers = {}, .body = "{}", .delay = 200ms});
  mac.add_peer({peer_id('1'), "Slow", peer.url(), "token-of-slow-0123456789", false});

  auto first = boost::asio::co_spawn(runtime.executor(), issue_keys(*mac.state->access, *mac.group, client, kOwnId),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(runtime.executor(), issue_keys(*mac.state->access, *mac.group, client, kOwnId),
                                      boost::asio::use_future);
  EXPECT_TRUE(first.get().empty());
  EXPECT_TRUE(second.get().empty());

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(mac.device(peer_id('1'))->hash, store::devices::hash_key(pushed_key(requests[0])));
}

TEST_F(PeerKeysTest, RotationPushesKeysThenReplacesTheMasterKey) {
  test_support::http::ScriptedService peer;
  peer.answer("POST", kRoute, {.status = 204, .headers = {}, .body = "", .delay = 0ms});
  mac.add_peer({peer_id('1'), "Peer", peer.url(), "token-of-peer-0123456789", false});
  const auto browser =
      mac.state->access->devices->issue_browser("Chrome on Mac", std::chrono::system_clock::now()).value();

  const auto key = run(rotate_token(*mac.state->access, *mac.group, client, kOwnId, *mac.secrets));
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{48}")));
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(mac.device(peer_id('1'))->issued);

  EXPECT_FALSE(authenticates_as_local(test_support::kMasterKey));
  EXPECT_TRUE(authenticates_as_local(*key));
  EXPECT_EQ(mac.secrets->item("relay-master-key"), *key);
  EXPECT_EQ(mac.group->lock().local_machine().token, *key);
  EXPECT_TRUE(mac.device(browser.device.id)->revoked);
}

// Whatever step fails, the secret store, the relay and the group are left on one key that works.
TEST_F(PeerKeysTest, AFailedRotationKeepsTheOldKeyEverywhere) {
  struct Case {
    const char* name;
    std::function<void(test_support::GroupRelay&)> break_step;
    ApiError expected;
  };
  const std::vector<Case> cases = {
      {"secret store", [](auto& m) { m.secrets->fail(MemorySecretStore::Operation::set, "locked", "relay-master-key"); },
       {500, "Keychain: locked"}},
      {"device store", [](auto& m) { m.break_support_folder(); }, {500, ""}},
      {"group store", [](auto& m) { m.break_group_folder(); }, {500, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::GroupRelay other{runtime.executor(), kOwnId};
    c.break_step(other);
    const auto rotated = run(rotate_token(*other.state->access, *other.group, client, kOwnId, *other.secrets));
    ASSERT_FALSE(rotated);
    EXPECT_EQ(rotated.error().status, c.expected.status);
    if (!c.expected.message.empty()) {
      EXPECT_EQ(rotated.error().message, c.expected.message);
    }

    other.secrets->succeed(MemorySecretStore::Operation::set);
    EXPECT_EQ(other.secrets->item("relay-master-key"), test_support::kMasterKey);
    EXPECT_EQ(other.state->access->token(), test_support::kMasterKey);
    base::http::Headers headers;
    headers.add("authorization", std::string("Bearer ") + test_support::kMasterKey);
    EXPECT_EQ(routes::bearer_device(*other.state->access, headers), std::optional<std::string>("local"));
    EXPECT_EQ(other.group->lock().local_machine().token, test_support::kMasterKey);
  }
}

TEST_F(PeerKeysTest, RenamingAMachineRenamesItsDevice) {
  mac.add_peer({peer_id('1'), "Laptop", closed_url(), "token-of-laptop-0123456789", false});
  ASSERT_TRUE(
      mac.state->access->devices->issue_peer(peer_id('1'), "Laptop", std::nullopt, std::chrono::system_clock::now()));

  const auto renamed = rename_machine(*mac.group, *mac.state->access->devices, peer_id('1'), "  Road   laptop ");
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(mac.device(peer_id('1'))->name, "Road laptop");
  EXPECT_EQ(renamed->machines.size(), 2u);

  EXPECT_EQ(rename_machine(*mac.group, *mac.state->access->devices, peer_id('9'), "x").error(),
            (ApiError{404, "machine not found"}));
  EXPECT_EQ(rename_machine(*mac.group, *mac.state->access->devices, peer_id('1'), std::string(65, 'n')).error(),
            (ApiError{400, "a name can be up to 64 characters"}));
  mac.break_group_folder();
  const auto failed = rename_machine(*mac.group, *mac.state->access->devices, peer_id('1'), "Desk");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, 500);
  EXPECT_EQ(mac.device(peer_id('1'))->name, "Road laptop");
}

}  // namespace
}  // namespace relay::peer
