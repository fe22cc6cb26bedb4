// Two Macs, each a real relay on 127.0.0.1: one joins the other's group with its pairing code, then
// pushes it the key to call it with, and each calls the other with the key the other issued.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/peer/key_push.hpp"
#include "relay/routes/guards.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::peer {
namespace {

using namespace std::chrono_literals;

struct Mac {
  Mac(const std::string& machine_id, const std::string& name)
      : id(machine_id),
        secrets(std::make_shared<test_support::MemorySecretStore>()),
        group(store::GroupStore::open_inner(dir / "group.json", {id, name, "", key, false}, "http://127.0.0.1:1",
                                            secrets)),
        relay({.support = dir / "support", .key = key, .interfaces = std::vector<boost::asio::ip::address_v4>{},
               .group = group}) {
    group->set_public_url(url());
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(relay.port()); }
  std::optional<std::string> device_of(const std::string& presented) {
    base::http::Headers headers;
    headers.add("authorization", "Bearer " + presented);
    return routes::bearer_device(*relay.state().access, headers);
  }

  const std::string id;
  const std::string key = "master-key-of-" + id;
  test_support::TempDir dir;
  std::shared_ptr<test_support::MemorySecretStore> secrets;
  std::shared_ptr<store::GroupStore> group;
  test_support::relay::RelayHarness relay;
};

class GroupOverHttp : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  std::pair<int, std::string> send(const std::string& method, const std::string& url, const std::string& key,
                                   const std::optional<nlohmann::json>& body = std::nullopt) {
    std::vector<base::http::HeaderField> headers = {{"Content-Type", "application/json"}};
    if (!key.empty()) headers.push_back({"Authorization", "Bearer " + key});
    base::http::ClientOptions options;
    options.timeout = 5s;
    options.system_proxy = false;
    const base::http::Client http(options);
    auto answer = run(http.send(method, {url, std::move(headers)},
                                body ? std::optional<std::string>(body->dump()) : std::nullopt));
    EXPECT_TRUE(answer) << answer.error().message;
    if (!answer) return {0, ""};
    return {answer->status, answer->body};
  }

  base::async::Runtime runtime{2};
  Mac host{std::string(32, 'a'), "Studio"};
  Mac joiner{std::string(32, 'b'), "Laptop"};
  PeerClient client{5s};
};

TEST_F(GroupOverHttp, AJoinedMacAndItsHostReachEachOther) {
  ASSERT_TRUE(host.group->create(std::chrono::system_clock::now()));
  const auto invitation = host.group->read().state();
  const std::string first_token = std::string(40, 't');
  const nlohmann::json join = {
      {"groupId", invitation.group_id},
      {"secret", invitation.pairing_secret},
      {"machine", {{"id", joiner.id}, {"name", "Laptop"}, {"url", joiner.url()}, {"token", first_token}}}};
  const auto [status, body] = send("POST", host.url() + "/api/group/join", "", join);
  ASSERT_EQ(status, 200) << body;
  const auto machines = nlohmann::json::parse(body).at("machines");
  ASSERT_EQ(machines.size(), 2u);
  const std::string key_for_joiner = machines[0].at("token");
  EXPECT_NE(key_for_joiner, host.key);
  EXPECT_EQ(host.device_of(key_for_joiner), joiner.id);
  EXPECT_EQ(machines[0].at("url"), host.url());
  EXPECT_EQ(send("POST", host.url() + "/api/group/join", "", join),
            std::make_pair(401, std::string("{\"error\":\"pairing code has expired\"}\n")));

  // The joiner keeps the host as its peer and pushes it the key to call the joiner with.
  joiner.group->lock().state().upsert_peer({host.id, machines[0].at("name"), host.url(), key_for_joiner, false});
  EXPECT_EQ(run(issue_keys(*joiner.relay.state().access, *joiner.group, client, joiner.id)),
            std::vector<std::string>{});
  const std::string key_for_host = host.group->peer(joiner.id)->token;
  EXPECT_NE(key_for_host, first_token);
  EXPECT_EQ(joiner.device_of(key_for_host), host.id);

  // The joiner renames itself at the host; the host itself may not change the key it calls the joiner with.
  const std::string peer_path = host.url() + "/api/group/peers/" + joiner.id;
  EXPECT_EQ(send("POST", peer_path + "/name", key_for_joiner, nlohmann::json{{"name", "Road laptop"}}),
            std::make_pair(200, std::string("{\"updated\":true}\n")));
  EXPECT_EQ(host.group->peer(joiner.id)->name, "Road laptop");
  EXPECT_EQ(send("POST", peer_path + "/key", host.key, nlohmann::json{{"token", std::string(24, 'x')}}).first, 403);

  // The paired Mac sees the host's devices and may leave the group.
  const auto [listed, devices] = send("GET", host.url() + "/api/devices", key_for_joiner);
  EXPECT_EQ(listed, 200);
  EXPECT_EQ(nlohmann::json::parse(devices).at("devices").size(), 2u);
  EXPECT_EQ(send("DELETE", host.url() + "/api/devices/local", key_for_joiner),
            std::make_pair(404, std::string("{\"error\":\"device not found\"}\n")));
  EXPECT_EQ(send("DELETE", peer_path, key_for_joiner), std::make_pair(200, std::string("{\"removed\":true}\n")));
  EXPECT_EQ(send("GET", host.url() + "/api/devices", key_for_joiner).first, 401);
}

}  // namespace
}  // namespace relay::peer
