// GET /api/simulator on the relay's real route table, with a fake simulator tool, and the device check
// that the panel's stream and action routes share.
#include "relay/routes/simulator/device.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/simulator/service.hpp"
#include "tests/relay/routes/scripted_daemon.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/relay/fake_xcrun.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::simulator {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks how the simulator list is put together: the booted devices, the shut-down ones on offer,
// and the device that a chat's agent is using. The route tests set what the fake xcrun prints,
// start a relay on it and compare the JSON that comes back; the chat test also scripts a daemon
// that serves the transcript. The last test leaves out HTTP and runs requested_device on a
// service, where a refusal is a status and a message.
constexpr const char* kKey = "simulator-master-key-0123";
const base::http::HeaderField kMaster{"authorization", std::string("Bearer ") + kKey};

constexpr const char* kPro = "A1B2C3D4-0000-4000-8000-000000000001";     // iOS 18.2, booted
// The answers are expected in upper case, so the route has to normalise what the tool prints.
constexpr const char* kSixteen = "B2C3D4E5-0000-4000-8000-000000000002";  // iOS 18.1, listed in lower case
constexpr const char* kSe = "D4E5F6A7-0000-4000-8000-000000000004";       // iOS 17.5, no "isAvailable"
constexpr const char* kUltra = "E5F6A7B8-0000-4000-8000-000000000005";    // watchOS, booted

std::string fixture() {
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  return test_support::read_text(fs::path(source ? source : ".") / "tests/relay/fixtures/simulator/devices.json");
}

json shown(const char* name, const char* runtime, const char* state, const char* udid) {
  return {{"name", name}, {"runtime", runtime}, {"state", state}, {"udid", udid}};
}

class SimulatorListRoute : public ::testing::Test {
 protected:
  // The relay is built by each test from these options, so a test can still alter them, and it
  // lives in the test body, where it ends before the folder and the fake below.
  test_support::relay::HarnessOptions options(const test_support::AgentdEnvironment* daemon = nullptr) {
    test_support::relay::HarnessOptions given{.support = temp / "support", .key = kKey};
    given.simulator.xcrun = xcrun.path();
    if (daemon) given.agentd = daemon->config();
    return given;
  }
  test_support::http::Answer get(test_support::relay::RelayHarness& relay, const std::string& target,
                                 std::vector<base::http::HeaderField> headers = {kMaster},
                                 const char* method = "GET") {
    auto answer = test_support::http::fetch(relay.port(), method, target, headers);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(test_support::http::Answer{});
  }

  test_support::TempDir temp;
  test_support::relay::FakeXcrun xcrun{temp.path()};
};

TEST_F(SimulatorListRoute, ListsBootedDevicesAndOffersShutDownIosOnes) {
  xcrun.lists(fixture());
  test_support::relay::RelayHarness relay(options());
  const auto answer = get(relay, "/api/simulator");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("content-type"), "application/json; charset=utf-8");
  // The body is compared as text. The JSON library keeps object keys sorted, so dumping this value
  // gives one fixed spelling, and the route ends it with a newline.
  const json expected = {
      {"agentUdid", nullptr},
      {"bootable", {shown("iPhone 16", "iOS 18.1", "Shutdown", kSixteen), shown("iPhone SE", "iOS 17.5", "Shutdown", kSe)}},
      {"devices",
       {shown("Apple Watch Ultra", "watchOS 11.0", "Booted", kUltra), shown("iPhone 16 Pro", "iOS 18.2", "Booted", kPro)}},
      {"recordings", json::object()}};
  EXPECT_EQ(answer.body, expected.dump() + "\n");
}

TEST_F(SimulatorListRoute, AToolThatFailsIsAnsweredWithItsMessage) {
  test_support::relay::HarnessOptions absent = options();
  // A path with nothing at it makes starting the tool fail, which is a different failure from a
  // tool that runs and reports an error. Neither failure answer has the bootable or recordings
  // keys.
  absent.simulator.xcrun = temp / "no-xcrun";
  test_support::relay::RelayHarness without_tool(absent);
  EXPECT_EQ(get(without_tool, "/api/simulator").body,
            R"json({"agentUdid":null,"devices":[],"error":"Xcode's simctl is unavailable: No such file or directory (os error 2)"})json"
            "\n");

  test_support::relay::RelayHarness relay(options());
  struct Case {
    const char* name;
    bool fails;
    std::string text;
    std::string body;
  };
  // All three cases go to one relay, so a listing kept from an earlier request would fail them.
  // Error text is trimmed, and blank text is replaced by a general message. JSON with junk behind
  // it, from a run that succeeded, counts as no devices and carries no error.
  for (const auto& c : std::vector<Case>{
           {"stderr", true, "  xcrun: error: unable to find utility \"simctl\"\n",
            R"({"agentUdid":null,"devices":[],"error":"xcrun: error: unable to find utility \"simctl\""})"},
           {"silent", true, " \n", R"({"agentUdid":null,"devices":[],"error":"simctl could not list simulators"})"},
           {"unreadable", false, fixture() + "junk",
            R"({"agentUdid":null,"bootable":[],"devices":[],"recordings":{}})"}}) {
    SCOPED_TRACE(c.name);
    if (c.fails) xcrun.fails(c.text);
    else xcrun.lists(c.text);
    const auto answer = get(relay, "/api/simulator");
    // A failing tool is still a 200; the failure is told only in the body.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.body + "\n");
  }
}

TEST_F(SimulatorListRoute, RefusesOtherMethodsAndCallersWithoutADevice) {
  xcrun.lists(fixture());
  test_support::relay::RelayHarness relay(options());
  EXPECT_EQ(get(relay, "/api/simulator", {}).body, "{\"error\":\"invalid access key\"}\n");
  EXPECT_EQ(get(relay, "/api/simulator", {}).status, 401);
  // HEAD without a key is 401 and with one 405, so the key is checked before the method.
  EXPECT_EQ(get(relay, "/api/simulator", {}, "HEAD").status, 401);
  const auto head = get(relay, "/api/simulator", {kMaster}, "HEAD");
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(get(relay, "/api/simulator", {kMaster}, "POST").status, 405);
}

TEST_F(SimulatorListRoute, TheChatsAgentShowsTheDeviceItLastNamed) {
  xcrun.lists(fixture());
  test_support::AgentdEnvironment environment;
  // The agent booted the SE last; the transcript also names the 16 earlier, one device not on this Mac
  // after it, and the Pro glued to a word.
  const json messages = json::array(
      {{{"role", "assistant"}, {"content", std::string("Using ") + "b2c3d4e5-0000-4000-8000-000000000002"}},
       {{"role", "toolResult"}, {"content", std::string("booted ") + kSe + ", then FFFFFFFF-0000-4000-8000-000000000009"}},
       {{"role", "assistant"}, {"content", std::string("id") + kPro}}});
  // Answers only transcript.get, and knows only chat-1. It holds messages by reference, so
  // messages has to be declared before it.
  relay_test::ScriptedDaemon daemon(environment.config(), [&](const json& call) -> std::optional<json> {
    if (call.value("method", "") != "transcript.get") return std::nullopt;
    if (call["params"].value("sessionId", "") != "chat-1") return test_support::failure(call, "not_found", "no chat");
    return test_support::result(call, true, {{"messages", messages}});
  });
  base::async::Runtime runtime{1};  // outlives the relay, which keeps the daemon connection made on it
  test_support::relay::RelayHarness relay(options(&environment));
  // Makes the daemon connection before the first request, so that the route finds it ready.
  ASSERT_TRUE(base::async::block_on(runtime.executor(), relay.state().sessions.rpc->client()).has_value());

  // Naming a shut-down device moves it: the SE joins the booted two and leaves the bootable list,
  // where only the 16 remains.
  const json with_se = {shown("Apple Watch Ultra", "watchOS 11.0", "Booted", kUltra),
                        shown("iPhone 16 Pro", "iOS 18.2", "Booted", kPro),
                        shown("iPhone SE", "iOS 17.5", "Shutdown", kSe)};
  const json only_sixteen = {shown("iPhone 16", "iOS 18.1", "Shutdown", kSixteen)};
  // Spaces around the session id are dropped in the query and in the header. In the second case
  // the query says other, yet chat-1 is used, so the header wins.
  for (const auto& [target, header] : std::vector<std::pair<std::string, std::string>>{
           {"/api/simulator?sessionId=%20chat-1%20", ""}, {"/api/simulator?sessionId=other", " chat-1 "}}) {
    SCOPED_TRACE(target);
    std::vector<base::http::HeaderField> headers = {kMaster};
    if (!header.empty()) headers.push_back({"x-pelorin-session", header});
    const auto answer = json::parse(get(relay, target, headers).body);
    // The SE is the last mention that counts. The Pro comes later, but with "id" stuck to its
    // front, and the FFFFFFFF device is not listed.
    EXPECT_EQ(answer["agentUdid"], kSe);
    EXPECT_EQ(answer["devices"], with_se);
    EXPECT_EQ(answer["bootable"], only_sixteen);
  }
  const auto unknown = json::parse(get(relay, "/api/simulator?sessionId=other").body);
  EXPECT_EQ(unknown["agentUdid"], nullptr);
  EXPECT_EQ(unknown["devices"].size(), 2u);
  // Shows that the daemon was really asked for this session, so the null above comes from its
  // refusal.
  EXPECT_EQ(daemon.calls("transcript.get").back()["params"]["sessionId"], "other");
}

TEST(SimulatorRequestedDevice, FindsTheBootedDeviceOfTheQuery) {
  test_support::TempDir temp;
  test_support::relay::FakeXcrun xcrun(temp.path());
  xcrun.lists(fixture());
  relay::simulator::Settings settings;
  settings.xcrun = xcrun.path();
  const auto service = relay::simulator::SimulatorService::create(std::move(settings));
  base::async::Runtime runtime{1};
  const auto requested = [&](const std::string& query) {
    return base::async::block_on(runtime.executor(), requested_device(*service, query));
  };
  const auto lower = requested("udid=a1b2c3d4-0000-4000-8000-000000000001");
  ASSERT_TRUE(lower.has_value()) << lower.error().message;
  EXPECT_EQ(lower->udid, kPro);
  EXPECT_EQ(lower->name, "iPhone 16 Pro");

  struct Case {
    std::string query;
    int status;
    const char* message;
  };
  // A known device that is shut down is a 409. An empty query is answered like an unknown device,
  // not as a bad request.
  for (const auto& c : std::vector<Case>{{std::string("udid=") + kSe, 409, "the simulator is not booted"},
                                         {"udid=C3D4E5F6-0000-4000-8000-000000000003", 404, "no such simulator on this Mac"},
                                         {"", 404, "no such simulator on this Mac"}}) {
    SCOPED_TRACE(c.query);
    const auto refused = requested(c.query);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, c.status);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // The earlier calls on this service could list the devices, so a 503 here means that the tool is
  // run anew for the request. The message loses its newline.
  xcrun.fails("simctl broke\n");
  const auto broken = requested(std::string("udid=") + kPro);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().status, 503);
  EXPECT_EQ(broken.error().message, "simctl broke");
}

}  // namespace
}  // namespace relay::routes::simulator
