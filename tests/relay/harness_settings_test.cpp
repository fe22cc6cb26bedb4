// The relay harness's settings file, as checks from outside write it.
#include "tests/support/relay/harness_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace test_support::relay {
namespace {

using namespace std::chrono_literals;

TEST(HarnessSettings, SetsTheSandboxVmSettings) {
  // Starts from the defaults, which `apply_settings` then changes in place.
  HarnessOptions options;
  // Each wait gets a different number, 1 to 8, so a value stored in the wrong field breaks the
  // ordered comparison below.
  apply_settings(nlohmann::json::parse(R"({"boat": {
      "ssh": "/opt/ssh", "sshKeygen": "/opt/ssh-keygen", "controlBase": "/tmp/t", "apiBase": "http://127.0.0.1:9/api/v1",
      "loginUser": "root", "upkeepTickMs": 1, "readyPollMs": 2, "readyDeadlineMs": 3, "loginPauseMs": 4,
      "loginDeadlineMs": 5, "keygenDeadlineMs": 6, "apiConnectMs": 7, "apiRequestMs": 8}})"),
                 options);
  const auto& boat = options.boat;
  EXPECT_EQ(boat.ssh_program, "/opt/ssh");
  EXPECT_EQ(boat.ssh_keygen_program, "/opt/ssh-keygen");
  EXPECT_EQ(boat.control_base, "/tmp/t");
  EXPECT_EQ(boat.default_api_base, "http://127.0.0.1:9/api/v1");
  EXPECT_EQ(boat.login_user, "root");
  const auto& t = boat.timings;
  // The extra parentheses keep the preprocessor from splitting the braced list into macro
  // arguments at its commas.
  EXPECT_EQ((std::vector{t.upkeep_tick, t.ready_poll, t.ready_deadline, t.login_pause, t.login_deadline, t.keygen_deadline,
                         t.api_connect, t.api_request}),
            (std::vector<std::chrono::milliseconds>{1ms, 2ms, 3ms, 4ms, 5ms, 6ms, 7ms, 8ms}));

  // An empty section is accepted and leaves the defaults standing, here the system ssh and a ready
  // deadline of 180,000 ms, which is three minutes.
  HarnessOptions untouched;
  apply_settings(nlohmann::json::parse(R"({"boat": {}})"), untouched);
  EXPECT_EQ(untouched.boat.ssh_program, "/usr/bin/ssh");
  EXPECT_EQ(untouched.boat.timings.ready_deadline, 180'000ms);
}

TEST(HarnessSettings, SetsTheGmailConnectorsGoogleAddressesAndWaits) {
  HarnessOptions options;
  apply_settings(nlohmann::json::parse(R"({"gmail": {
      "authorizationEndpoint": "http://127.0.0.1:9/auth", "tokenEndpoint": "http://127.0.0.1:9/token",
      "apiBase": "http://127.0.0.1:9/gmail/v1", "issuer": "http://127.0.0.1:9", "connectMs": 1, "requestMs": 2}})"),
                 options);
  // The leading `::` is needed: inside `test_support::relay`, a plain `relay` would name this
  // namespace and not the top-level one. Comparing whole structs checks the four addresses at
  // once.
  EXPECT_EQ(options.gmail_endpoints, (::relay::gmail::Endpoints{.authorization = "http://127.0.0.1:9/auth",
                                                                .token = "http://127.0.0.1:9/token",
                                                                .api_base = "http://127.0.0.1:9/gmail/v1",
                                                                .issuer = "http://127.0.0.1:9"}));
  EXPECT_EQ(options.gmail_timings, (::relay::gmail::Timings{.connect = 1ms, .request = 2ms}));
}

TEST(HarnessSettings, SetsTheSimulatorToolAndWaits) {
  HarnessOptions options;
  apply_settings(nlohmann::json::parse(R"({"simulator": {
      "xcrun": "/opt/xcrun", "listMs": 1, "serveSimMs": 2, "readyProbes": 3, "readyPauseMs": 4, "probeMs": 5,
      "idleStopMs": 6, "streamConnectMs": 7, "inputCloseMs": 8, "date": "/opt/date", "kill": "/opt/kill",
      "actionMs": 9, "recordStartMs": 10, "recordStopMs": 11, "plutil": "/opt/plutil", "sips": "/opt/sips",
      "deviceTypes": "/opt/types", "chromes": "/opt/chromes"}})"),
                 options);
  EXPECT_EQ(options.simulator.xcrun, "/opt/xcrun");
  EXPECT_EQ(options.simulator.date, "/opt/date");
  EXPECT_EQ(options.simulator.kill, "/opt/kill");
  // Both vectors must have the same element type to compare, so this also holds the four fields to
  // being paths rather than strings.
  EXPECT_EQ((std::vector{options.simulator.plutil, options.simulator.sips, options.simulator.device_types,
                         options.simulator.chromes}),
            (std::vector<std::filesystem::path>{"/opt/plutil", "/opt/sips", "/opt/types", "/opt/chromes"}));
  EXPECT_EQ((std::vector{options.simulator.timings.action, options.simulator.timings.record_start,
                         options.simulator.timings.record_stop}),
            (std::vector<std::chrono::milliseconds>{9ms, 10ms, 11ms}));
  const auto& t = options.simulator.timings;
  // This is a count and not a duration, so it is checked apart, and the list of waits below goes
  // from 2 ms to 4 ms without a 3.
  EXPECT_EQ(t.ready_probes, 3);
  EXPECT_EQ((std::vector{t.list, t.serve_sim, t.ready_pause, t.probe, t.idle_stop, t.stream_connect, t.input_close}),
            (std::vector<std::chrono::milliseconds>{1ms, 2ms, 4ms, 5ms, 6ms, 7ms, 8ms}));
}

TEST(HarnessSettings, RefusesWhatItDoesNotKnow) {
  // Pairs a settings text with the exact message expected for it. The message gives the dotted
  // path from the root, so a misspelt key inside a section is reported as `settings.boat.sshPath`,
  // not just `sshPath`.
  struct Case {
    const char* settings;
    const char* refusal;
  };
  // The cases cover a wrong type at the root, in a section and in a value, and unknown names at
  // both levels. A negative and a fractional wait, -1 and 1.5, get the same refusal.
  const Case cases[] = {
      {R"([])", "settings must be an object"},
      {R"({"bot": {}})", "unknown setting settings.bot"},
      {R"({"boat": {"sshPath": "/x"}})", "unknown setting settings.boat.sshPath"},
      {R"({"boat": {"ssh": 5}})", "settings.boat.ssh must be a text"},
      {R"({"boat": {"readyPollMs": -1}})", "settings.boat.readyPollMs must be a whole number of milliseconds"},
      {R"({"boat": {"readyPollMs": 1.5}})", "settings.boat.readyPollMs must be a whole number of milliseconds"},
      {R"({"boat": []})", "settings.boat must be an object"},
      {R"({"gmail": {"tokenEndpiont": "http://x"}})", "unknown setting settings.gmail.tokenEndpiont"},
  };
  for (const auto& c : cases) {
    // Fresh options for each case, so nothing a refused text may have set carries over to the
    // next.
    HarnessOptions options;
    try {
      apply_settings(nlohmann::json::parse(c.settings), options);
      // Reached only if nothing was thrown. It records the failure without ending the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << c.settings << " was taken";
    } catch (const std::invalid_argument& refused) {
      // Compares the characters, where a plain equality check on two C strings would compare their
      // addresses. An exception of another type, such as a JSON parse error, is not caught here
      // and fails the test.
      EXPECT_STREQ(refused.what(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace test_support::relay
