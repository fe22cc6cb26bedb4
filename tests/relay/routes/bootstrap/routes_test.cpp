/*
 * Runs a real relay on a free port with made-up network interfaces and checks which addresses it
 * gives out. The first test reads /api/bootstrap with the LAN setting off and then on, comparing
 * whole bodies so that a leaked key or a changed field order would show. The second shares a
 * machine group with the relay and follows the group's public address as LAN access changes. In
 * both, the setting is changed through the relay's own settings route.
 */
#include <string>

#include <gtest/gtest.h>

#include "relay/state/access.hpp"
#include "store/group.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::routes::bootstrap {
namespace {

using boost::asio::ip::make_address_v4;

constexpr const char* kKey = "master-key-0123456789";

TEST(BootstrapRouteTest, TheRecordFollowsTheLanSettingAndNeverCarriesTheToken) {
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay({
      .support = temp / "support",
      .key = kKey,
      .interfaces = std::vector{make_address_v4("192.168.1.5"), make_address_v4("100.90.1.2"), make_address_v4("10.0.0.7")},
  });
  const std::string port = std::to_string(relay.port());
  const std::string pi_path = (temp / "support/pi").string();
  const base::http::HeaderField master{"authorization", std::string("Bearer ") + kKey};
  const auto bootstrap = [&] { return test_support::http::fetch(relay.port(), "GET", "/api/bootstrap", {master}); };

  const auto lan_off = bootstrap();
  ASSERT_TRUE(lan_off.has_value()) << lan_off.error();
  EXPECT_EQ(lan_off->status, 200);
  EXPECT_EQ(lan_off->headers.get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(lan_off->body, "{\"port\":" + port + ",\"localUrl\":\"http://127.0.0.1:" + port +
                               "\",\"remoteUrls\":[\"http://100.90.1.2:" + port + "\"],\"piPath\":\"" + pi_path +
                               "\",\"serverReady\":true}\n");

  ASSERT_TRUE(test_support::http::fetch(relay.port(), "POST", "/api/settings/remote-access", {master},
                                        "{\"allowLan\":true}"));
  // Set between the two fetches, so the second record must show both changes: more URLs, and
  // serverReady false with an error field that the first record lacked.
  relay.state().access->set_ready(false, "agent daemon did not start");
  const auto lan_on = bootstrap();
  ASSERT_TRUE(lan_on.has_value()) << lan_on.error();
  EXPECT_EQ(lan_on->body, "{\"port\":" + port + ",\"localUrl\":\"http://127.0.0.1:" + port +
                              "\",\"remoteUrls\":[\"http://100.90.1.2:" + port + "\",\"http://10.0.0.7:" + port +
                              "\",\"http://192.168.1.5:" + port + "\"],\"piPath\":\"" + pi_path +
                              "\",\"serverReady\":false,\"error\":\"agent daemon did not start\"}\n");

  // The empty string stands for sending no header at all. The last value carries the right key
  // under the wrong scheme, which must not be enough.
  for (const char* bearer : {"", "Bearer wrong-key", "Basic master-key-0123456789"}) {
    std::vector<base::http::HeaderField> headers;
    if (*bearer != '\0') headers.push_back({"authorization", bearer});
    const auto refused = test_support::http::fetch(relay.port(), "GET", "/api/bootstrap", headers);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401) << bearer;
    EXPECT_EQ(refused->body, "{\"error\":\"invalid access key\"}\n") << bearer;
  }
}

TEST(RelayInterfacesTest, TheMachineGroupLearnsItsAddressFromTheRelaysInterfaces) {
  test_support::TempDir temp;
  auto group = store::GroupStore::open_inner(
      temp / "support/group.json", {.id = "self", .name = "This Mac", .url = "", .token = "key", .local = true},
      "http://127.0.0.1:43121", std::make_shared<test_support::MemorySecretStore>());
  // The peer has to be in the group before the relay is built, since the relay looks for it when
  // it starts.
  group->lock().state().peers.push_back(
      {.id = "peer", .name = "Studio", .url = "http://192.168.1.20:43121", .token = "", .local = false});
  // A paired Mac on the LAN keeps LAN access on from the first start, so the relay's LAN address is
  // the group's address at once.
  test_support::relay::RelayHarness relay({
      .support = temp / "support",
      .key = kKey,
      .interfaces = std::vector{make_address_v4("192.168.1.5")},
      .group = group,
  });
  // The group was opened with port 43121, but the address it learns carries the port the relay
  // really listens on.
  const std::string lan_url = "http://192.168.1.5:" + std::to_string(relay.port());
  EXPECT_EQ(group->read().public_url(), lan_url);

  // LAN access off leaves no address to give, and the group keeps the one it had.
  const auto changed = test_support::http::fetch(relay.port(), "POST", "/api/settings/remote-access",
                                                 {{"authorization", std::string("Bearer ") + kKey}},
                                                 "{\"allowLan\":false}");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(group->read().public_url(), lan_url);
}

}  // namespace
}  // namespace relay::routes::bootstrap
