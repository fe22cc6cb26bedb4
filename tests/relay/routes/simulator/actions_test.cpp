// The simulator panel's actions over the relay's real route table, with a fake simulator tool that
// boots, shuts down, takes screenshots and records in the modes each test sets, and a fake serve-sim.
#include "relay/routes/simulator/routes.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "relay/simulator/service.hpp"
#include "tests/relay/routes/simulator/fixture.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/fake_tool.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_serve_sim.hpp"
#include "tests/support/relay/fake_xcrun.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::simulator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using relay_test::kMaster;
using test_support::relay::ActionMode;
using test_support::relay::RecorderMode;

constexpr const char* kPad = "A1B2C3D4-0000-4000-8000-000000000001";    // booted, a name with ":" and "/"
constexpr const char* kPhone = "B2C3D4E5-0000-4000-8000-000000000002";  // shut down
constexpr const char* kWatch = "E5F6A7B8-0000-4000-8000-000000000005";  // watchOS, shut down

// The relay's view of the devices comes from this listing, which does not follow the actions: the
// iPad stays "Booted" and the iPhone "Shutdown" in this text whatever a test runs. The ids must
// match the constants above.
const std::string kListing = R"({"devices": {
  "com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
    {"udid": "A1B2C3D4-0000-4000-8000-000000000001", "name": "iPad Pro 13-inch (M4): Work/Test", "state": "Booted"},
    {"udid": "B2C3D4E5-0000-4000-8000-000000000002", "name": "iPhone 16", "state": "Shutdown"}],
  "com.apple.CoreSimulator.SimRuntime.watchOS-11-0": [
    {"udid": "E5F6A7B8-0000-4000-8000-000000000005", "name": "Apple Watch Ultra", "state": "Shutdown"}]}})";

class SimulatorActions : public relay_test::SimulatorRelayTest {
 protected:
  // The Desktop is made in the constructor's body because home is a member and is set only after
  // the base class is built.
  SimulatorActions() : SimulatorRelayTest(kListing, "bin") { fs::create_directories(home / "Desktop"); }
  test_support::relay::HarnessOptions options() {
    // PATH names the bin folder alone, so a program looked up by name is found there or not at
    // all, and never among the tools installed on the Mac.
    auto given = relay_options({{"HOME", home.string()}, {"PATH", bin.string()}, {"TMPDIR", (temp / "tmp").string()}});
    // The recorder that never starts and the one that ignores SIGINT run into these two limits, so
    // larger values make the misbehaving cases slower.
    given.simulator.timings.record_start = 3s;
    given.simulator.timings.record_stop = 1s;
    return given;
  }
  test_support::http::Answer post(const std::string& target, std::vector<base::http::HeaderField> headers = {kMaster},
                                  const char* method = "POST") {
    return call(target, std::move(headers), method);
  }
  static std::string error(const std::string& message) { return json({{"error", message}}).dump() + "\n"; }
  // Counts the recorders launched since the test began, including those that have ended. Each
  // comparison adds 1 or 0.
  std::size_t recorders() const {
    std::size_t count = 0;
    for (const auto& action : xcrun.actions()) count += action.find(" recordVideo ") != std::string::npos;
    return count;
  }

  fs::path home = temp / "home";
  // Sets HOME in the test process too. It reads home, so it has to be declared after it.
  test_support::ScopedVariable home_variable{"HOME", home.string()};
};

TEST_F(SimulatorActions, BootAnswersForIosDevicesOnly) {
  // The relay starts only here, in each test, so that a test can change the options or put fake
  // tools in place first.
  relay.emplace(options());
  struct Case {
    ActionMode mode;
    int status;
    std::string body;
  };
  // An already booted device counts as success. A failure passes on the tool's own message, and a
  // failure that prints nothing gets a general sentence instead.
  for (const auto& c : std::vector<Case>{{ActionMode::succeeds, 200, "{}\n"},
                                         {ActionMode::already_booted, 200, "{}\n"},
                                         {ActionMode::fails, 503, error("the device is busy")},
                                         {ActionMode::silent, 503, error("simctl could not start the simulator")}}) {
    SCOPED_TRACE(c.body);
    xcrun.boots(c.mode);
    // The id is sent in lower case. The action checked after the loop shows that simctl was given
    // the listing's own upper-case spelling.
    const auto answer = post("/api/simulator/boot?udid=b2c3d4e5-0000-4000-8000-000000000002");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_EQ(xcrun.actions().back(), std::string("simctl boot ") + kPhone);
  // Counted before the refused requests, so that the last check can show that none of them,
  // whether for a wrong device, a missing key or a wrong method, ran the tool.
  const auto before = xcrun.actions().size();
  EXPECT_EQ(post(std::string("/api/simulator/boot?udid=") + kWatch).body, error("no such simulator on this Mac"));
  EXPECT_EQ(post(std::string("/api/simulator/boot?udid=") + kPhone, {}).status, 401);
  EXPECT_EQ(post(std::string("/api/simulator/boot?udid=") + kPhone, {kMaster}, "GET").status, 405);
  EXPECT_EQ(post(std::string("/api/simulator/screenshot?udid=") + kPad, {}).status, 401);
  EXPECT_EQ(post(std::string("/api/simulator/screenshot?udid=") + kPhone).body, error("the simulator is not booted"));
  EXPECT_EQ(xcrun.actions().size(), before) << "nothing ran for a refused request";
}

TEST_F(SimulatorActions, AScreenshotIsSavedOnTheDesktopUnderTheDevicesName) {
  relay.emplace(options());
  const auto answer = post(std::string("/api/simulator/screenshot?udid=") + kPad);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto saved = json::parse(answer.body);
  const auto name = saved["name"].get<std::string>();
  // The ":" and "/" of the device's name cannot stand in the file name and become "-": "(M4):
  // Work/Test" is saved as "(M4)- Work-Test". The time uses dots for the same reason.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Simulator Screenshot - iPad Pro 13-inch \(M4\)- Work-Test - )"
                                                R"(\d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png)")))
      << name;
  EXPECT_EQ(saved["path"], (home / "Desktop" / name).string());
  // Checks the start of the PNG signature, so an empty or unrelated file under the right name does
  // not pass.
  EXPECT_TRUE(test_support::read_text(home / "Desktop" / name).starts_with("\x89PNG"));

  // Without a Desktop the home folder takes it; a date program that prints nothing gives the epoch time.
  fs::remove_all(home / "Desktop");
  // The first relay is ended before the next is built, so the two never run on the same support
  // folder at once.
  relay.reset();
  auto silent_date = options();
  silent_date.simulator.date = test_support::write_printing_tool(temp / "date", "");
  relay.emplace(std::move(silent_date));
  const auto undated = json::parse(post(std::string("/api/simulator/screenshot?udid=") + kPad).body);
  // Without a date the name ends in 13 digits, the epoch time in milliseconds.
  EXPECT_TRUE(std::regex_match(undated["name"].get<std::string>(),
                               std::regex(R"(Simulator Screenshot - iPad Pro 13-inch \(M4\)- Work-Test - \d{13}\.png)")))
      << undated;
  EXPECT_EQ(fs::path(undated["path"].get<std::string>()).parent_path(), home);

  xcrun.screenshots(ActionMode::silent);
  const auto refused = post(std::string("/api/simulator/screenshot?udid=") + kPad);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, error("simctl could not take the screenshot"));
}

TEST_F(SimulatorActions, ARecordingRunsFromStartToStopAndIsListed) {
  relay.emplace(options());
  const std::string target = std::string("/api/simulator/record?udid=") + kPad;
  // Stopping with nothing running is a conflict, 409, and not a success that does nothing.
  const auto idle = post(target + "&action=stop");
  EXPECT_EQ(idle.status, 409);
  EXPECT_EQ(idle.body, error("The simulator is not being recorded"));
  // The action is compared with its case, and a missing or empty one is refused in the same words.
  for (const auto& action : {"&action=Start", "", "&action="}) EXPECT_EQ(post(target + action).body, error("action must be start or stop"));

  const auto started = json::parse(post(target + "&action=start").body);
  ASSERT_TRUE(started.contains("startedMs")) << started;
  // A second start is not an error: it answers with the first one's startedMs, and the count below
  // shows that no other recorder was launched.
  EXPECT_EQ(json::parse(post(target + "&action=start").body), started) << "the running recording's start";
  EXPECT_EQ(recorders(), 1u);
  const auto listed = json::parse(post("/api/simulator", {kMaster}, "GET").body);
  // The inner pair starts with a string, so nlohmann::json builds an object here, from the
  // device's id to its start time, and not an array.
  EXPECT_EQ(listed["recordings"], json({{kPad, started["startedMs"]}}));

  const auto stopped = post(target + "&action=stop");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  const auto saved = json::parse(stopped.body);
  EXPECT_TRUE(saved["name"].get<std::string>().ends_with(".mov"));
  // The fake recorder writes the file when it is interrupted, so finding this text proves that
  // stop sent SIGINT and waited for the recorder to finish.
  EXPECT_EQ(test_support::read_text(saved["path"].get<std::string>()), "video\n") << "written on SIGINT";
  EXPECT_EQ(json::parse(post("/api/simulator", {kMaster}, "GET").body)["recordings"], json::object());
}

TEST_F(SimulatorActions, ARecorderThatMisbehavesIsEndedAndSaysSo) {
  relay.emplace(options());
  const std::string target = std::string("/api/simulator/record?udid=") + kPad;
  struct Case {
    RecorderMode mode;
    std::string start;  // the start's answer when it fails
    std::string stop;   // the stop's answer
  };
  // The first two modes fail at the start, and so have a start text and no stop. The other two
  // start well and fail at the stop. The iPad is used throughout, so a recording left over from
  // one row would spoil the next.
  for (const auto& c : std::vector<Case>{
           {RecorderMode::never_starts, "Waiting for the display\nStill waiting", ""},
           {RecorderMode::exits_early, "Error: the display went away", ""},
           {RecorderMode::ignores_sigint, "", error("The recording did not finish")},
           {RecorderMode::saves_nothing, "", error("The recording was not saved")}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    xcrun.records(c.mode);
    const auto start = post(target + "&action=start");
    if (!c.start.empty()) {
      EXPECT_EQ(start.status, 503);
      const auto message = json::parse(start.body)["error"].get<std::string>();
      // The message opens with the relay's own words and closes with what the recorder printed,
      // all lines of it, so the user sees the tool's reason.
      EXPECT_TRUE(message.starts_with("Recording to ") && message.ends_with(c.start)) << message;
    } else {
      ASSERT_EQ(start.status, 200) << start.body;
      const auto stop = post(target + "&action=stop");
      EXPECT_EQ(stop.status, 409);
      EXPECT_EQ(stop.body, c.stop);
    }
    // Nothing is left of the recorder, not even a zombie.
    const int pid = xcrun.recorder_pid();
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that has
    // not been waited for still has its pid, so ESRCH comes only after it has been reaped.
    EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  }

  // A recorder that writes on after it started never blocks on its full pipe.
  xcrun.records(RecorderMode::chatty);
  ASSERT_EQ(post(target + "&action=start").status, 200);
  // Waits until the recorder has written its extra output; stopping sooner would not test the pipe
  // at all.
  ASSERT_TRUE(test_support::eventually([&] { return xcrun.chatted(); }));
  EXPECT_EQ(post(target + "&action=stop").status, 200);
}

TEST_F(SimulatorActions, OverlappingStartsLeaveOneRecorder) {
  relay.emplace(options());
  const std::string target = std::string("/api/simulator/record?udid=") + kPad + "&action=start";
  // Each post runs on its own thread, so the second can arrive while the first still waits for its
  // recorder to start.
  auto first = std::async(std::launch::async, [&] { return post(target); });
  auto second = std::async(std::launch::async, [&] { return post(target); });
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_EQ(a.status, 200);
  // Equal bodies mean the same startedMs, so the later request joined the first recording and did
  // not start its own.
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(recorders(), 1u);
  EXPECT_EQ(relay->state().features.simulator->recordings().size(), 1u);
}

TEST_F(SimulatorActions, ShutdownEndsTheRecordingAndTheOwnedHelperFirst) {
  test_support::relay::FakeServeSim serve_sim(bin, temp.path());
  relay.emplace(options());
  // This reference belongs to the relay now in place and would dangle if the test called emplace
  // again.
  auto& service = *relay->state().features.simulator;
  ASSERT_EQ(post(std::string("/api/simulator/record?udid=") + kPad + "&action=start").status, 200);
  // Marks the iPad's helper as the relay's own without starting one. This is what makes the
  // shutdown run serve-sim with --kill below.
  service.add_owned(kPad);
  const auto answer = post(std::string("/api/simulator/shutdown?udid=") + kPad);
  EXPECT_EQ(answer.body, "{}\n");
  EXPECT_TRUE(service.recordings().empty());
  EXPECT_FALSE(service.owned(kPad));
  EXPECT_EQ(serve_sim.runs(), std::vector<std::string>{std::string("--yes serve-sim@0.1.47 --kill ") + kPad});
  const auto actions = xcrun.actions();
  ASSERT_FALSE(actions.empty());
  // The device's shutdown is the last simctl command, after the recorder's, so the recording could
  // still be saved while the simulator was up.
  EXPECT_EQ(actions.back(), std::string("simctl shutdown ") + kPad);
  EXPECT_TRUE(fs::exists(home / "Desktop") && !fs::is_empty(home / "Desktop")) << "the recording was saved";

  xcrun.shuts_down(ActionMode::fails);
  // A device with no recording and no owned helper goes straight to simctl, and its failure
  // message is passed on.
  EXPECT_EQ(post(std::string("/api/simulator/shutdown?udid=") + kPad).body, error("the device is busy"));
}

// A start whose request goes away while it waits leaves no recorder behind.
TEST(SimulatorRecording, AStartGivenUpKillsItsRecorder) {
  test_support::TempDir temp;
  test_support::relay::FakeXcrun xcrun(temp.path());
  // This mode keeps the start waiting, which gives the test time to abort it midway.
  xcrun.records(RecorderMode::never_starts);
  relay::simulator::Settings settings;
  settings.xcrun = xcrun.path();
  const auto service = relay::simulator::SimulatorService::create(std::move(settings));
  base::async::Runtime runtime{2};
  // The lambda captures nothing and takes the service by value, so the coroutine's own frame keeps
  // it alive while it is suspended.
  auto start = [](std::shared_ptr<relay::simulator::SimulatorService> service) -> boost::asio::awaitable<void> {
    (void)co_await service->start_recording(kPad, "iPad");
  };
  auto task = base::async::spawn(runtime.executor(), start(service));
  // Aborting before the recorder exists would prove nothing, so the test waits for its pid first.
  ASSERT_TRUE(test_support::eventually([&] { return xcrun.recorder_pid() > 0; }));
  // The pid is read before the abort, so that the check below asks about this very process.
  const int pid = xcrun.recorder_pid();
  task.abort();
  EXPECT_TRUE(test_support::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  // The abandoned start must not stay listed either, or a later start would be answered with a
  // recording that does not exist.
  EXPECT_TRUE(service->recordings().empty());
}

}  // namespace
}  // namespace relay::routes::simulator
