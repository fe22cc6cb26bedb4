// Listing and revoking the devices that may call the relay.
#include "relay/routes/devices/routes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/relay/group_relay.hpp"

namespace relay::routes::devices {
namespace {

using base::http::Method;

// Checks who may list and revoke devices by calling the route handlers directly, with no server or
// route table between. call() builds a request by hand and runs the handler to its end against the
// access state of a GroupRelay, and the tests fill that relay's device store themselves. The
// runtime is declared before the relay that takes its executor, so it is destroyed after it.
class DeviceRoutesTest : public ::testing::Test {
 protected:
  // The type is taken from list, and revoke has the same signature, so both fit. An empty key
  // sends no authorization header at all.
  std::pair<int, std::string> call(decltype(&list) handler, Method method, const std::string& key,
                                   const std::string& id = "") {
    base::http::Request request;
    request.method = method;
    if (!key.empty()) request.headers.add("authorization", "Bearer " + key);
    request.params = {{"id", id}};
    const auto response = base::async::block_on(runtime.executor(), handler(*mac.state->access, request));
    return {response.status, response.body};
  }
  // Returns the key a caller signs in with; the id, needed only for revoking, goes out through the
  // pointer when one is given.
  std::string browser(const std::string& name, std::string* id = nullptr) {
    auto issued = mac.state->access->devices->issue_browser(name, std::chrono::system_clock::now()).value();
    if (id) *id = issued.device.id;
    return issued.key;
  }

  base::async::Runtime runtime{2};
  test_support::GroupRelay mac{runtime.executor()};
};

TEST_F(DeviceRoutesTest, AnyDeviceListsEveryRecordWithoutItsDigest) {
  const std::string key = browser("Chrome on Mac");
  const auto peer = mac.state->access->devices
                        ->issue_peer(std::string(32, 'a'), "Laptop", std::nullopt, std::chrono::system_clock::now())
                        .value();
  std::string revoked_id;
  browser("Old browser", &revoked_id);
  ASSERT_TRUE(mac.state->access->devices->revoke(revoked_id));

  EXPECT_EQ(call(&list, Method::get, ""), std::make_pair(401, std::string("{\"error\":\"invalid access key\"}\n")));
  EXPECT_EQ(call(&list, Method::post, key).first, 405);
  const auto [status, body] = call(&list, Method::get, key);
  ASSERT_EQ(status, 200);
  const auto devices = nlohmann::ordered_json::parse(body).at("devices");
  // The Mac's own record, two browsers and the paired Mac, in the order they were issued; the
  // revoked browser stays in the list.
  ASSERT_EQ(devices.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& device : devices) {
    std::vector<std::string> members;
    for (const auto& [name, value] : device.items()) members.push_back(name);
    // An exact list, so that no secret member can slip in unnoticed. ordered_json keeps the order
    // of the body, so the order is checked as well.
    EXPECT_EQ(members, (std::vector<std::string>{"created", "id", "kind", "lastSeen", "name", "revoked"}));
    ids.push_back(device["id"]);
  }
  EXPECT_EQ(ids[0], "local");
  EXPECT_EQ(devices[2]["kind"], "paired");
  EXPECT_EQ(devices[2]["lastSeen"], devices[2]["created"]) << "a Mac that has not called yet";
  EXPECT_EQ(devices[3]["revoked"], true);
  EXPECT_EQ(body.find(peer.key), std::string::npos);
}

TEST_F(DeviceRoutesTest, RevokingEndsADevicesAccessButNeverThisMacs) {
  std::string first_id;
  const std::string first = browser("First", &first_id);
  const std::string second = browser("Second");
  const auto not_found = std::make_pair(404, std::string("{\"error\":\"device not found\"}\n"));

  // The Mac's own record gets the same answer as an unknown id, and the master key must still work
  // afterwards.
  EXPECT_EQ(call(&revoke, Method::delete_, second, "local"), not_found);
  EXPECT_EQ(call(&list, Method::get, test_support::kMasterKey).first, 200);
  const std::string file_before = test_support::read_text(mac.support_folder() / "devices.json");
  EXPECT_EQ(call(&revoke, Method::delete_, second, std::string(32, 'f')), not_found);
  // Revoking an unknown id must leave the stored file as it was.
  EXPECT_EQ(test_support::read_text(mac.support_folder() / "devices.json"), file_before);
  EXPECT_EQ(call(&revoke, Method::get, second, first_id).first, 405);

  EXPECT_EQ(call(&revoke, Method::delete_, second, first_id), std::make_pair(200, std::string("{\"removed\":true}\n")));
  EXPECT_EQ(call(&list, Method::get, first).first, 401);
  EXPECT_EQ(call(&revoke, Method::delete_, second, first_id).first, 200) << "revoked again";

  mac.break_support_folder();
  // The device is already revoked, yet the request still fails with 500 once the store's folder is
  // broken.
  const auto failed = call(&revoke, Method::delete_, second, first_id);
  EXPECT_EQ(failed.first, 500) << failed.second;
}

}  // namespace
}  // namespace relay::routes::devices
