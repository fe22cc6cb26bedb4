/*
 * Drives the group handlers of the admin service through a TestBackend, with a scripted HTTP
 * server in place of the other Mac. A join test gives the backend a public address, scripts the
 * other Mac's answer, encodes a pairing code that points at that server and passes it to
 * group_join. The outcome is then read from the answer, the group view and the device records. The
 * server's script and the bodies it receives are shared with its route handler under one mutex.
 * Removal is also checked through the keys that still open the admin API, and renaming through the
 * two signals it wakes.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/service/admin_router.hpp"
#include "app/service/group_routes.hpp"
#include "base/async/block_on.hpp"
#include "base/async/task.hpp"
#include "base/http/listener.hpp"
#include "base/time/rfc3339.hpp"
#include "relay/state/access.hpp"
#include "store/config.hpp"
#include "store/devices.hpp"
#include "store/pairing_code.hpp"
#include "tests/support/app/test_backend.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace app::service {
namespace {

// The two ids have the same length but different digits, so a check on one cannot be met by the
// other.
const std::string kCoordinator(32, 'c');
const std::string kGroup(32, 'e');

// The Mac whose pairing code is joined: answers POST /api/group/join as scripted.
struct Coordinator {
  // Until answer() is called the route gives 200 with an empty body.
  struct Script {
    std::uint16_t status = 200;
    std::string body;
  };
  // The route handler holds its own references to these three, so they stay valid for it however
  // the service and this object are torn down, and seen() still works after the service is gone.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<std::vector<std::string>> received = std::make_shared<std::vector<std::string>>();
  // Held by pointer so that a test can reset it, which turns the other Mac off while the rest of
  // this object stays usable.
  std::unique_ptr<test_support::http::FakeService> service;

  Coordinator() {
    base::http::Router router;
    (void)router.add(base::http::Method::post, "/api/group/join",
                     [lock = lock, script = script, received = received](
                         base::http::Request& request) -> boost::asio::awaitable<base::http::Response> {
                       // Nothing is awaited while the guard is held, so the mutex is released on
                       // the thread that took it. The body is stored before the answer is made:
                       // once a join has its answer, seen() includes its request.
                       std::lock_guard guard(*lock);
                       received->push_back(request.body);
                       co_return base::http::text_response(script->status, script->body);
                     });
    service = std::make_unique<test_support::http::FakeService>(std::move(router));
  }
  // The script stays in force for every later request until the next call.
  void answer(std::uint16_t status, std::string body) {
    std::lock_guard guard(*lock);
    *script = {status, std::move(body)};
  }
  // Returns a copy made under the lock, oldest request first.
  std::vector<std::string> seen() const {
    std::lock_guard guard(*lock);
    return *received;
  }
  // The slash added to the url makes the join build its request path from an address that ends in
  // one. The expiry lies ten minutes ahead, so a code does not lapse during a test.
  std::string code(const std::string& url) const {
    store::PairingCode code{.version = 1, .group_id = kGroup, .machine_id = kCoordinator, .url = url + "/",
                            .secret = "pairing-secret",
                            .expires = base::time::format_rfc3339_seconds(std::chrono::system_clock::now() + std::chrono::minutes(10))};
    return *store::group::encode_pairing_code(code);
  }
  // The group id is a parameter so that a test can answer with a group other than the one in the
  // code. The name is padded with spaces on purpose: a join has to store it trimmed.
  std::string joined_answer(const std::string& group_id) const {
    return nlohmann::json{{"coordinatorId", kCoordinator},
                          {"groupId", group_id},
                          {"machines", {{{"id", kCoordinator}, {"name", "  Studio  "}, {"url", service->url()}, {"token", std::string(48, '7')}}}}}
        .dump();
  }
};

nlohmann::json join_body(const std::string& code) { return {{"code", code}}; }

nlohmann::json parsed(const base::http::Response& answer) { return nlohmann::json::parse(answer.body); }

// The record is copied out while the devices are still locked, so the caller may keep it and
// compare it with a later state. An unknown id gives nothing.
std::optional<core::group::DeviceRecord> device(test_support::TestBackend& home, const std::string& id) {
  auto locked = home.backend().relay->access->devices->lock();
  for (const auto& record : locked.records()) {
    if (record.id == id) return record;
  }
  return std::nullopt;
}

// Binding port 0 lets the system pick a free port. The listener is destroyed on return, after the
// text is built, so nothing listens at the address and a connection to it is refused.
std::string closed_port_url() {
  const auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  return "http://127.0.0.1:" + std::to_string(listener->port());
}

TEST(GroupRoutes, CreateNeedsAPublicAddressAndGivesAFifteenMinuteCode) {
  test_support::TestBackend home;
  const auto refused = home.call(group_create);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(parsed(refused), (nlohmann::json{{"error", "connect this Mac to Tailscale or a private LAN before creating a group"}}));

  // Only the address changes between the two calls, so it alone turns the refusal into a success.
  home.backend().group->set_public_url("http://127.0.0.1:4242");
  const auto before = std::chrono::system_clock::now();
  const auto created = home.call(group_create);
  ASSERT_EQ(created.status, 200) << created.body;
  // The ordered type keeps the members as they were sent. The plain json type sorts its keys, and
  // these three are in alphabetical order, so with it the order check below would pass whatever
  // the handler wrote.
  const auto answer = nlohmann::ordered_json::parse(created.body);
  std::vector<std::string> members;
  for (const auto& [key, value] : answer.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"code", "expiresAt", "group"}));
  EXPECT_TRUE(answer["code"].get<std::string>().starts_with("pelorin1."));
  const auto expires = base::time::parse_rfc3339(answer["expiresAt"].get<std::string>());
  ASSERT_TRUE(expires);
  // The clock is read before and after the call, and fifteen minutes is 900 seconds; one second of
  // slack on each side leaves room for times rounded to whole seconds.
  EXPECT_GE(*expires, before + std::chrono::seconds(899));
  EXPECT_LE(*expires, std::chrono::system_clock::now() + std::chrono::seconds(901));

  const auto view = parsed(home.call(group_view));
  ASSERT_FALSE(view["machines"].empty());
  EXPECT_EQ(view["machines"][0]["id"], home.backend().machine_id);
  EXPECT_EQ(view["machines"][0]["local"], true);

  // This Mac's own code is refused before any key is issued.
  const auto own = home.call(group_join, join_body(answer["code"]).dump());
  EXPECT_EQ(parsed(own), (nlohmann::json{{"error", "this pairing code was created on this Mac"}}));
  // The one record exists without any join; a key issued for another Mac would make it two.
  EXPECT_EQ(home.backend().relay->access->devices->list().size(), 1u);
}

TEST(GroupRoutes, FailedJoinsLeaveTheGroupAndTheDevicesAsTheyWere) {
  test_support::TestBackend home;
  Coordinator coordinator;
  const auto code = coordinator.code(coordinator.service->url());
  // Kept as text, so that after each failed join any change at all in the view shows up.
  const auto group_before = home.call(group_view).body;

  const auto no_address = home.call(group_join, join_body(code).dump());
  EXPECT_EQ(no_address.status, 500);
  EXPECT_EQ(parsed(no_address), (nlohmann::json{{"error", "connect this Mac to Tailscale or a private LAN before joining a group"}}));
  home.backend().group->set_public_url("http://127.0.0.1:4242");
  // An unexpected member is refused as a malformed body with 422, unlike the 400 of a join that
  // fails at the other Mac.
  EXPECT_EQ(home.call(group_join, R"({"code":"x","more":1})").status, 422);

  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    // Compared as a prefix, because the message for an unreadable answer goes on with further
    // detail.
    std::string error;
  };
  // An error text in the other Mac's answer is passed on as it is; an empty body leaves the status
  // line, so 502 becomes "502 Bad Gateway". A well-formed 200 still fails when its group is not
  // the one in the code.
  const Case cases[] = {
      {"another group", 200, coordinator.joined_answer(std::string(32, 'f')), "the other Mac returned a different group"},
      {"refused", 403, R"({"error":"nope"})", "nope"},
      {"gateway", 502, "", "502 Bad Gateway"},
      {"not JSON", 200, "<html>", "read group response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator.answer(c.status, c.body);
    const auto answer = home.call(group_join, join_body(code).dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(parsed(answer)["error"].get<std::string>().starts_with(c.error)) << answer.body;
    // A join makes a device record for the other Mac even when it fails later. With no earlier
    // record to put back, the new one stays in the list but is revoked.
    const auto issued = device(home, kCoordinator);
    ASSERT_TRUE(issued);
    EXPECT_TRUE(issued->revoked);
    EXPECT_EQ(home.call(group_view).body, group_before);
  }
  // The first body received already carries the address set after the first call, so the join
  // refused for want of an address sent nothing to the other Mac.
  const auto sent = nlohmann::ordered_json::parse(coordinator.seen().front());
  EXPECT_EQ(sent["groupId"], kGroup);
  EXPECT_EQ(sent["secret"], "pairing-secret");
  EXPECT_EQ(sent["machine"]["id"], home.backend().machine_id);
  EXPECT_EQ(sent["machine"]["url"], "http://127.0.0.1:4242");
  EXPECT_EQ(sent["machine"]["token"].get<std::string>().size(), 48u);
  // The local mark belongs to this Mac's own view and would be wrong in another Mac's list.
  EXPECT_FALSE(sent["machine"].contains("local"));

  const auto unreachable = home.call(group_join, join_body(coordinator.code(closed_port_url())).dump());
  EXPECT_EQ(unreachable.status, 400);
  EXPECT_TRUE(parsed(unreachable)["error"].get<std::string>().starts_with("reach the other Mac: ")) << unreachable.body;
}

// The counterpart of the revoked record above: here the other Mac already has a working key, and a
// failed join must not cost it that key.
TEST(GroupRoutes, AFailedJoinPutsBackTheDeviceRecordItReplaced) {
  test_support::TestBackend home;
  home.backend().group->set_public_url("http://127.0.0.1:4242");
  Coordinator coordinator;
  auto& devices = *home.backend().relay->access->devices;
  const auto earlier = devices.issue_peer(kCoordinator, "Studio", std::string(48, '1'), std::chrono::system_clock::now());
  ASSERT_TRUE(earlier);
  const auto kept = device(home, kCoordinator);

  coordinator.answer(403, R"({"error":"nope"})");
  (void)home.call(group_join, join_body(coordinator.code(coordinator.service->url())).dump());
  const auto after = device(home, kCoordinator);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->name, kept->name);
  EXPECT_EQ(after->hash, kept->hash);
  EXPECT_FALSE(after->revoked);
  // The name and hash could match while the key no longer worked, so the earlier key itself is
  // tried as well.
  EXPECT_TRUE(devices.authenticate(std::string(48, '1'), std::chrono::system_clock::now()));
}

TEST(GroupRoutes, AJoinTakesTheGroupAndNamesTheCoordinatorsDevice) {
  test_support::TestBackend home;
  home.backend().group->set_public_url("http://127.0.0.1:4242");
  Coordinator coordinator;
  coordinator.answer(200, coordinator.joined_answer(kGroup));
  const auto joined = home.call(group_join, join_body(coordinator.code(coordinator.service->url())).dump());
  ASSERT_EQ(joined.status, 200) << joined.body;
  const auto group = parsed(joined);
  EXPECT_EQ(group["groupId"], kGroup);
  ASSERT_EQ(group["machines"].size(), 2u);
  // This Mac comes first in the list and the joined one second.
  EXPECT_EQ(group["machines"][0]["local"], true);
  EXPECT_EQ(group["machines"][1]["id"], kCoordinator);
  const auto record = device(home, kCoordinator);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Studio");
  EXPECT_FALSE(record->revoked);

  // A fresh code does not help: the refusal depends on the Mac being in the group already.
  const auto again = home.call(group_join, join_body(coordinator.code(coordinator.service->url())).dump());
  EXPECT_EQ(parsed(again), (nlohmann::json{{"error", "this Mac is already paired with that Mac"}}));

  const auto unknown = home.call(group_remove, std::nullopt, std::string(32, '9'));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(parsed(unknown), (nlohmann::json{{"error", "machine not found"}}));
  // The view equals the answer of the join, so neither the second join nor the removal of an
  // unknown id changed the group.
  EXPECT_EQ(home.call(group_view).body, joined.body);
}

// Whether the admin API lets this key through.
bool admitted(test_support::TestBackend& home, const std::string& key) {
  // The check is run without the router, with a next step that always answers 200. Any other
  // status therefore comes from the check itself.
  const auto check = require_access_key(home.backend().relay->access);
  const base::http::Next next = [](base::http::Request&) -> boost::asio::awaitable<base::http::Response> {
    co_return base::http::text_response(200, "");
  };
  base::http::Request request;
  request.target = "/v1/desktop/group";
  request.headers.add("authorization", "Bearer " + key);
  // The check works on request and next, which are locals here; block_on waits for it to finish
  // before they go away.
  return base::async::block_on(home.runtime().executor(), check(request, next)).status == 200;
}

TEST(GroupRoutes, RemovingAMacThatIsOffStillRemovesItAndReplacesTheMasterKey) {
  test_support::TestBackend home;
  home.backend().group->set_public_url("http://127.0.0.1:4242");
  Coordinator coordinator;
  coordinator.answer(200, coordinator.joined_answer(kGroup));
  ASSERT_EQ(home.call(group_join, join_body(coordinator.code(coordinator.service->url())).dump()).status, 200);
  // The service has to live through the join and is dropped only now, so the removal finds nobody
  // at the other Mac's address.
  coordinator.service.reset();
  const std::string old_key = home.backend().relay->access->token();
  ASSERT_TRUE(admitted(home, old_key));

  const auto removed = home.call(group_remove, std::nullopt, kCoordinator);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(parsed(removed)["machines"].size(), 1u);
  EXPECT_FALSE(home.backend().group->peer(kCoordinator));
  EXPECT_TRUE(device(home, kCoordinator)->revoked);
  // The new key is read from the secret store, and the admin API is then tried with it. Together
  // they show that the stored key and the one in force were both replaced.
  const auto new_key = home.secrets().item(std::string(store::config::kMasterKeyItem));
  ASSERT_TRUE(new_key);
  EXPECT_NE(*new_key, old_key);
  EXPECT_FALSE(admitted(home, old_key));
  EXPECT_TRUE(admitted(home, *new_key));

  const auto rotated = home.call(group_rotate);
  ASSERT_EQ(rotated.status, 200);
  const auto key = nlohmann::json::parse(rotated.body).get<std::string>();
  EXPECT_EQ(key.size(), 48u);
  // No character outside the set is found, so all 48 are lower-case hex digits.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(home.backend().relay->access->token(), key);
}

TEST(GroupRoutes, RenameWakesTheNamePushAndTheAccountTask) {
  test_support::TestBackend home;
  auto& backend = home.backend();
  // Atomic because the waiters may add to it on the runtime's threads while the test thread reads
  // it.
  std::atomic<int> woken = 0;
  const auto wait = [&](WakeSignal& signal) -> boost::asio::awaitable<void> {
    // A wait that runs into its thirty seconds is not counted, so each waiter adds one at most and
    // a count of two means that both signals were woken.
    if (co_await signal.wait_for(std::chrono::seconds(30))) ++woken;
  };
  auto names = base::async::spawn(home.runtime().executor(), wait(backend.names_changed));
  auto account = base::async::spawn(home.runtime().executor(), wait(backend.account_changed));
  // A wake is not kept for a waiter that is not waiting yet: rename until both have been woken.
  EXPECT_TRUE(test_support::eventually([&] {
    const auto renamed = home.call(group_rename, R"({"name":"Studio"})", backend.machine_id);
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(parsed(renamed)["machineName"], "Studio");
    return woken == 2;
  }));
  // Both tasks refer to locals of this test, so they must end before it returns. The time limit of
  // the wait keeps these joins from hanging.
  base::async::block_on(home.runtime().executor(), names.join());
  base::async::block_on(home.runtime().executor(), account.join());

  EXPECT_EQ(home.call(group_rename, R"({"name":"Studio","more":1})", backend.machine_id).status, 422);
  const auto unknown = home.call(group_rename, R"({"name":"Studio"})", std::string(32, '9'));
  EXPECT_EQ(parsed(unknown), (nlohmann::json{{"error", "machine not found"}}));
  EXPECT_EQ(unknown.status, 404);
}

}  // namespace
}  // namespace app::service
