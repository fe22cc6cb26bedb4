// Two Macs over HTTP on 127.0.0.1: one joins the other's group with its pairing code, then pushes it
// the key to call it with, and each calls the other with the key the other issued.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/peer/key_push.hpp"
#include "relay/routes/group.hpp"
#include "relay/routes/guards.hpp"
#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/relay/group_relay.hpp"

namespace relay::peer {
namespace {

using namespace std::chrono_literals;

// The group routes of one Mac, served on 127.0.0.1.
base::http::Router group_routes(const std::shared_ptr<state::RelayState>& state) {
  base::http::Router router;
  const auto route = [&](base::http::MethodSet methods, std::string_view pattern, auto handler) {
    // The inner lambda outlives this call, because the router keeps it, so it takes its own
    // copies: `state` as a shared pointer that keeps the relay state alive while the route exists,
    // and `handler` as a plain function pointer. Capturing by reference here would leave both
    // dangling once the function returns.
    const auto added = router.add(methods, pattern, [state, handler](base::http::Request& request) {
      return handler(*state, request);
    });
    // A pattern the router refuses is reported here with its reason, instead of showing up later
    // as a request that finds no route.
    EXPECT_TRUE(added) << added.error();
  };
  route(base::http::Method::post, "/api/group/join", &routes::group::join);
  route(base::http::Method::delete_, "/api/group/peers/{id}", &routes::group::remove_peer);
  route(base::http::Method::post, "/api/group/peers/{id}/key", &routes::group::update_peer_key);
  route(base::http::Method::post, "/api/group/peers/{id}/name", &routes::group::update_peer_name);
  return router;
}

// Member order matters: the runtime comes first, so it is built before the relays that take its
// executor and destroyed after them, and each relay exists before the service whose routes read
// its state.
class GroupOverHttp : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  // An empty key sends no Authorization header, as the join needs, since the joiner holds no key
  // yet. A transport failure is recorded and yields a default response, so the caller goes on to
  // its own check of status or body.
  base::http::ClientResponse post(const std::string& url, const std::string& key, const nlohmann::json& body) {
    std::vector<base::http::HeaderField> headers = {{"Content-Type", "application/json"}};
    if (!key.empty()) headers.push_back({"Authorization", "Bearer " + key});
    auto answer = run(client.post({url, std::move(headers)}, body.dump()));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer.value_or(base::http::ClientResponse{});
  }
  // Looks the key up in the given Mac's state through the routes' own bearer check, so a match
  // with an id shows which device that Mac takes the caller for.
  std::optional<std::string> device_of(test_support::GroupRelay& mac, const std::string& key) {
    base::http::Headers headers;
    headers.add("authorization", "Bearer " + key);
    return routes::bearer_device(*mac.state, headers);
  }

  base::async::Runtime runtime{4};
  const std::string id_host = std::string(32, 'a');
  const std::string id_joiner = std::string(32, 'b');
  test_support::GroupRelay host{runtime.executor(), id_host};
  test_support::GroupRelay joiner{runtime.executor(), id_joiner};
  test_support::http::FakeService host_relay{group_routes(host.state)};
  test_support::http::FakeService joiner_relay{group_routes(joiner.state)};
  PeerClient client = PeerClient::create(5s).value();
};

TEST_F(GroupOverHttp, AJoinedMacAndItsHostReachEachOther) {
  // Fatal on failure, because the invitation read next comes from the group created here.
  ASSERT_TRUE(host.group->create(std::chrono::system_clock::now()));
  const auto invitation = host.group->read().state();
  const std::string first_token = std::string(40, 't');
  const auto joined = post(host_relay.url() + "/api/group/join", "",
                           {{"groupId", invitation.group_id},
                            {"secret", invitation.pairing_secret},
                            {"machine", {{"id", id_joiner}, {"name", "Laptop"}, {"url", joiner_relay.url()}, {"token", first_token}}}});
  ASSERT_EQ(joined.status, 200) << joined.body;
  const auto machines = nlohmann::json::parse(joined.body).at("machines");
  // The test relies on the order of the answer: entry 0 is the host with the key it issued to the
  // joiner, entry 1 the joiner itself.
  const std::string key_for_joiner = machines[0].at("token");
  EXPECT_EQ(device_of(host, key_for_joiner), id_joiner);
  EXPECT_EQ(machines[1].at("url"), joiner_relay.url());

  // The joiner keeps the host as its peer, with the host's address as seen from here.
  joiner.add_peer({id_host, machines[0].at("name"), host_relay.url(), key_for_joiner, false});
  // The host must already be a peer by now, since this call pushes it a fresh key that replaces
  // the forty t's given at the join.
  EXPECT_EQ(run(issue_keys(*joiner.state, *joiner.group, client, id_joiner)), std::vector<std::string>{});
  const std::string key_for_host = host.group->peer(id_joiner)->token;
  EXPECT_NE(key_for_host, first_token);
  EXPECT_EQ(device_of(joiner, key_for_host), id_host);

  // The joiner renames itself at the host; the host itself may not change the key it calls the joiner with.
  EXPECT_EQ(post(host_relay.url() + "/api/group/peers/" + id_joiner + "/name", key_for_joiner, {{"name", "Road laptop"}}).body,
            "{\"updated\":true}\n");
  EXPECT_EQ(host.group->peer(id_joiner)->name, "Road laptop");
  EXPECT_EQ(post(host_relay.url() + "/api/group/peers/" + id_joiner + "/key", test_support::kMasterKey, {{"token", std::string(24, 'x')}}).status, 403);
}

}  // namespace
}  // namespace relay::peer
