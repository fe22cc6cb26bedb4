// The simulator service's live-stream helpers with a fake npx (a script that plays serve-sim) and a
// fake helper (a scripted HTTP service on loopback): starting and reusing them, the messages of a
// failed start, the viewers of owned and borrowed helpers, and the idle stop.
#include "relay/simulator/service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <expected>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::simulator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUdid = "A1B2C3D4-0000-4000-8000-000000000001";

class SimulatorStreams : public ::testing::Test {
 protected:
  SimulatorStreams() {
    fs::create_directories(bin);
    fs::create_directories(tmp / "serve-sim");
    // Answers "--detach" with what the test put in npx.out and npx.status, "--kill" with success;
    // every run leaves its arguments and its environment behind.
    test_support::write_text(bin / "npx",
                             "#!/bin/sh\n"
                             "echo \"$*\" >> '" + (temp / "npx.log").string() + "'\n"
                             "/usr/bin/env > '" + (temp / "npx.env").string() + "'\n"
                             "if [ \"$3\" = --kill ]; then exit 0; fi\n"
                             "/bin/cat '" + (temp / "npx.out").string() + "'\n"
                             "exit \"$(/bin/cat '" + (temp / "npx.status").string() + "')\"\n",
                             0755);
    serve_sim(description() + "\n");
    helper.answer("GET", "/health", {.status = 200, .headers = {}, .body = "", .delay = 0ms});
  }

  // The service with every wait short, and the environment a service with a sandbox key would give.
  std::shared_ptr<SimulatorService> service(Timings timings = quick()) {
    Settings settings;
    settings.child_environment = [this] {
      return base::env::Environment{{"HOME", temp.path().string()}, {"BOAT_API_KEY", "sandbox-secret"},
                                    {"PATH", bin.string()}};
    };
    settings.timings = timings;
    settings.helper_folder = tmp;
    return SimulatorService::create(std::move(settings));
  }
  static Timings quick() {
    return {.list = 5s, .serve_sim = 5s, .ready_probes = 3, .ready_pause = 10ms, .probe = 2s, .idle_stop = 50ms};
  }

  std::string description(const std::string& stream_path = "/stream.mjpeg") const {
    return R"({"streamUrl":")" + helper.url() + stream_path + R"(","wsUrl":"ws://127.0.0.1:)" +
           std::to_string(helper.port()) + R"(/ws","pid":4242})";
  }
  void serve_sim(const std::string& output, int status = 0) {
    test_support::write_text(temp / "npx.out", output);
    test_support::write_text(temp / "npx.status", std::to_string(status));
  }
  void state_file_says(const std::string& text) {
    test_support::write_text(tmp / "serve-sim" / (std::string("server-") + kUdid + ".json"), text);
  }
  std::vector<std::string> runs() const {
    if (!fs::exists(temp / "npx.log")) return {};
    std::vector<std::string> lines;
    std::istringstream log(test_support::read_text(temp / "npx.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  std::expected<Watching, relay::simulator::SimulatorError> watch(SimulatorService& simulator) {
    return base::async::block_on(runtime.executor(), simulator.ensure_stream(kUdid));
  }

  test_support::TempDir temp;
  fs::path bin = temp / "bin";
  fs::path tmp = temp / "tmp";
  test_support::http::ScriptedService helper;
  base::async::Runtime runtime{2};
  const std::string detach = std::string("--yes serve-sim@0.1.47 --detach -q ") + kUdid;
  const std::string kill = std::string("--yes serve-sim@0.1.47 --kill ") + kUdid;
};

TEST_F(SimulatorStreams, AStartedHelperIsOwnedAndFoundAgainThroughItsStateFile) {
  serve_sim("npm notice: fetching serve-sim\r\n  " + description() + "\n");
  const auto simulator = service();
  const auto first = watch(*simulator);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->helper.stream_url, helper.url() + "/stream.mjpeg");
  EXPECT_EQ(first->helper.pid, 4242u);
  EXPECT_TRUE(first->viewer.owned);
  EXPECT_EQ(helper.requests().back().target, "/health");

  state_file_says(description());
  const auto second = watch(*simulator);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(second->viewer.owned) << "the helper this relay started";
  EXPECT_EQ(runs(), std::vector<std::string>{detach});
  EXPECT_EQ(simulator->owned(kUdid)->viewers, 2u);

  // serve-sim ran without the service's credentials.
  const auto environment = test_support::read_text(temp / "npx.env");
  EXPECT_EQ(environment.find("sandbox-secret"), std::string::npos);
  EXPECT_NE(environment.find("PATH=" + bin.string()), std::string::npos);
  EXPECT_NE(environment.find("TMPDIR=" + tmp.string() + "\n"), std::string::npos) << "where it keeps its state file";
}

// What another local user could have placed or changed is no description: the relay starts a helper
// of its own instead, and believes no such state file after that start either.
TEST_F(SimulatorStreams, AStateFileThatAnotherUserCouldHavePlacedIsNotBelieved) {
  const fs::path file = tmp / "serve-sim" / (std::string("server-") + kUdid + ".json");
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"another user's file", [&] { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); }},
      {"a file others may write", [&] { fs::permissions(file, fs::perms(0646)); }},
      {"a file its group may write", [&] { fs::permissions(file, fs::perms(0664)); }},
      {"a link to a file",
       [&] {
         fs::rename(file, elsewhere / "server.json");
         fs::create_symlink(elsewhere / "server.json", file);
       }},
      {"a folder others may write", [&] { fs::permissions(tmp / "serve-sim", fs::perms(0777)); }},
      {"another user's folder", [&] { ASSERT_EQ(::chown((tmp / "serve-sim").c_str(), 65534, 65534), 0); }},
      {"a helper folder others may write", [&] { fs::permissions(tmp, fs::perms(0757)); }},
      {"a link to a folder",
       [&] {
         fs::rename(tmp / "serve-sim", elsewhere / "serve-sim");
         fs::create_directory_symlink(elsewhere / "serve-sim", tmp / "serve-sim");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp);
    fs::remove_all(elsewhere / "serve-sim");
    fs::create_directories(tmp / "serve-sim");
    fs::permissions(tmp, fs::perms(0700));
    state_file_says(description());
    c.plant();
    serve_sim("  booting\n");
    const auto refused = watch(*service());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "serve-sim did not start a stream: booting");
  }
  EXPECT_EQ(runs().size(), std::size(cases)) << "each time a start of its own";
}

TEST_F(SimulatorStreams, TheProbeGoesWhereTheCheckedAddressPointsAndNamesTheProduct) {
  // As a URL is read, a backslash ends the host: this is the helper, with "@127.0.0.1:<other>" in its
  // path. By the rule that ends a host only at "/", the helper's address would be a user name and the
  // other service the host.
  test_support::http::ScriptedService other;
  const std::string path = "/@127.0.0.1:" + std::to_string(other.port());
  const std::string description = R"({"streamUrl":")" + helper.url() + R"(\\@127.0.0.1:)" + std::to_string(other.port()) +
                                  R"(/stream.mjpeg","wsUrl":"ws://127.0.0.1:)" + std::to_string(helper.port()) + R"(/ws"})";
  helper.answer("GET", path + "/health", {.status = 200, .headers = {}, .body = "", .delay = 0ms});
  state_file_says(description);
  const auto simulator = service();
  const auto watching = watch(*simulator);
  ASSERT_TRUE(watching.has_value()) << watching.error().message;
  EXPECT_TRUE(other.requests().empty());
  ASSERT_EQ(helper.requests().size(), 1u);
  EXPECT_EQ(helper.requests()[0].target, path + "/health");
  EXPECT_EQ(helper.requests()[0].headers.get("User-Agent"), "pelorin-sh/0.8.57");
}

TEST_F(SimulatorStreams, AStateFileAloneDescribesAHelperAndAStreamElsewhereIsProbedThere) {
  serve_sim("started\n");
  state_file_says(description("/live"));
  helper.answer("GET", "/health", {.status = 503, .headers = {}, .body = "", .delay = 0ms});
  helper.answer("GET", "/live", {.status = 200, .headers = {}, .body = std::string(64 * 1024, 'j'), .delay = 0ms});
  const auto simulator = service();
  const auto watching = watch(*simulator);
  ASSERT_TRUE(watching.has_value()) << watching.error().message;
  EXPECT_FALSE(watching->viewer.owned) << "found running, so borrowed";
  EXPECT_EQ(simulator->borrowed_viewers(kUdid), 1u);
  EXPECT_TRUE(runs().empty());
}

TEST_F(SimulatorStreams, AFailedStartSaysWhyAndOwnsNothing) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    std::string state_file;
    std::string message;
  };
  const std::string localhost = R"({"streamUrl":"http://localhost:)" + std::to_string(helper.port()) +
                                R"(/stream.mjpeg","wsUrl":"ws://127.0.0.1:1/ws"})";
  for (const auto& c : std::vector<Case>{
           {"failure", "", 1, "", "serve-sim failed: "},
           {"no description", "  booting\n", 0, "", "serve-sim did not start a stream: booting"},
           {"a helper elsewhere", localhost + "\n", 0, localhost, "serve-sim did not start a stream: " + localhost}}) {
    SCOPED_TRACE(c.name);
    serve_sim(c.output, c.status);
    fs::remove(tmp / "serve-sim" / (std::string("server-") + kUdid + ".json"));
    if (!c.state_file.empty()) state_file_says(c.state_file);
    const auto simulator = service();
    const auto refused = watch(*simulator);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_TRUE(simulator->owned_udids().empty());
  }

  helper.answer("GET", "/health", {.status = 503, .headers = {}, .body = "", .delay = 0ms});
  serve_sim(description() + "\n");
  const auto never_ready = service();
  EXPECT_EQ(watch(*never_ready).error().message, "The simulator stream did not become ready");
  EXPECT_TRUE(never_ready->owned_udids().empty());

  fs::remove(bin / "npx");
  EXPECT_EQ(watch(*service()).error().message, "Node.js (npx) is needed to stream the simulator");
}

TEST_F(SimulatorStreams, TheLastViewerGoneStopsAnOwnedHelperOnceAfterTheIdleDelay) {
  const auto simulator = service();
  const auto first = watch(*simulator).value();
  const auto second = simulator->viewer_started(kUdid);
  simulator->viewer_ended(runtime.executor(), second);
  simulator->viewer_ended(runtime.executor(), first.viewer);
  ASSERT_TRUE(test_support::eventually([&] { return runs().size() == 2; }));
  EXPECT_EQ(runs(), (std::vector<std::string>{detach, kill}));
  EXPECT_TRUE(simulator->owned_udids().empty());
}

TEST_F(SimulatorStreams, AViewerBackWithinTheIdleDelayKeepsTheHelper) {
  const auto simulator = service();
  const auto first = watch(*simulator).value();
  simulator->viewer_ended(runtime.executor(), first.viewer);
  const auto back = simulator->viewer_started(kUdid);
  // Nothing marks an idle stop that decides to do nothing: ten of its delays are its chance to kill.
  std::this_thread::sleep_for(10 * quick().idle_stop);
  EXPECT_EQ(runs(), std::vector<std::string>{detach});
  EXPECT_EQ(simulator->owned(kUdid)->viewers, 1u);
  simulator->viewer_ended(runtime.executor(), back);
  ASSERT_TRUE(test_support::eventually([&] { return runs().size() == 2; }));
}

TEST_F(SimulatorStreams, ABorrowedHelperIsNeverStopped) {
  state_file_says(description());
  const auto simulator = service();
  const auto watching = watch(*simulator).value();
  EXPECT_FALSE(watching.viewer.owned);
  simulator->viewer_ended(runtime.executor(), watching.viewer);
  simulator->viewer_ended(runtime.executor(), watching.viewer);  // an end without a start changes nothing
  EXPECT_EQ(simulator->borrowed_viewers(kUdid), 0u);
  base::async::block_on(runtime.executor(), simulator->stop_stream(kUdid));
  std::this_thread::sleep_for(10 * quick().idle_stop);  // room for a stop that must not come
  EXPECT_TRUE(runs().empty());
}

// A viewer of a borrowed helper that died, while this relay has started its own since, ends in the
// borrowed count it joined: the owned helper's live viewer keeps it running.
TEST_F(SimulatorStreams, AViewerEndsInTheMapItJoined) {
  state_file_says(description());
  auto patient = quick();
  patient.ready_probes = 1000;  // the new helper turns healthy when the test says
  const auto simulator = service(patient);
  const auto borrowed = watch(*simulator).value();
  ASSERT_FALSE(borrowed.viewer.owned);

  helper.answer("GET", "/health", {.status = 503, .headers = {}, .body = "", .delay = 0ms});
  fs::remove(tmp / "serve-sim" / (std::string("server-") + kUdid + ".json"));
  std::thread recovers([&] {
    ASSERT_TRUE(test_support::eventually([&] { return runs().size() == 1; }));
    helper.answer("GET", "/health", {.status = 200, .headers = {}, .body = "", .delay = 0ms});
  });
  const auto owned = watch(*simulator);
  recovers.join();
  ASSERT_TRUE(owned.has_value()) << owned.error().message;
  ASSERT_TRUE(owned->viewer.owned);

  simulator->viewer_ended(runtime.executor(), borrowed.viewer);
  EXPECT_EQ(simulator->borrowed_viewers(kUdid), 0u);
  EXPECT_EQ(simulator->owned(kUdid)->viewers, 1u);
  std::this_thread::sleep_for(10 * quick().idle_stop);  // room for a stop that must not come
  EXPECT_EQ(runs(), std::vector<std::string>{detach});
}

// A viewer that finds the helper while its idle delay runs out is counted before the idle stop may
// look, so the stop leaves the helper it is served.
TEST_F(SimulatorStreams, AViewerArrivingAsTheIdleDelayEndsKeepsItsHelper) {
  const auto simulator = service();
  const auto first = watch(*simulator).value();
  state_file_says(description());
  // The reuse probe outlasts the idle delay, so the stop comes due while the viewer is being served.
  helper.answer("GET", "/health", {.status = 200, .headers = {}, .body = "", .delay = 5 * quick().idle_stop});
  simulator->viewer_ended(runtime.executor(), first.viewer);
  const auto arriving = watch(*simulator);
  ASSERT_TRUE(arriving.has_value()) << arriving.error().message;
  EXPECT_TRUE(arriving->viewer.owned);
  std::this_thread::sleep_for(10 * quick().idle_stop);  // room for a stop that must not come
  EXPECT_EQ(runs(), std::vector<std::string>{detach});
  EXPECT_EQ(simulator->owned(kUdid)->viewers, 1u);
}

}  // namespace
}  // namespace relay::simulator
