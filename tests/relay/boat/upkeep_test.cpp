// One pass of the idle stop at a time, on clocks the test moves: VMs in use are kept and extended,
// idle ones stopped once, and a failed call never loses a VM.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <sstream>

#include "base/async/task.hpp"

#include "base/log.hpp"
#include "tests/relay/boat/boat_fixture.hpp"

namespace relay::boat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ScopedVariable;
using test_support::http::ScriptedAnswer;

// Each test starts with its own stream and service. The log sink keeps a reference to `log`, so
// the stream has to exist before logging is pointed at it and until logging is pointed elsewhere.
// The constructor and destructor bodies do those two steps, since members are built before the one
// and destroyed after the other.
class Upkeep : public BoatFixture {
 protected:
  // The `true` makes the sink flush after each message, so a test can read `log.str()` straight
  // after a pass.
  Upkeep() {
    base::log::configure({.directives = "info", .color = false}, std::make_shared<spdlog::sinks::ostream_sink_mt>(log, true));
  }
  ~Upkeep() override { base::log::configure(base::log::settings_from_environment()); }

  std::ostringstream log;
  std::shared_ptr<BoatService> service = make_service();

  // Scripts the service's record for one VM. Without a deadline the `archiveAfter` member is left
  // out altogether, not sent as null.
  void vm(const std::string& id, const std::string& state, std::optional<std::string> archive_after = std::nullopt) {
    json record = {{"id", id}, {"state", state}};
    if (archive_after) record["archiveAfter"] = *archive_after;
    boat.script(id, {record});
  }
  // Runs a single pass to its end before returning. `working` names the chats at work during the
  // pass; with the default, no chat keeps its VM in use.
  void pass(std::set<std::string> working = {}) { run(service->upkeep_pass(std::move(working))); }
};

TEST_F(Upkeep, StopsAnIdleVmOnceItsWindowHasPassed) {
  vm("bx_idle", "ready");
  service->touch("bx_idle");
  monotonic_now += 19min;
  pass();
  EXPECT_TRUE(boat.calls().empty()) << "inside the window nothing is asked";
  // 19 + 1 = 20 minutes since the touch: the end of the default window already counts as idle.
  monotonic_now += 1min;
  pass();
  // Comparing the whole list also fixes the order: the state is fetched first, and the stop is
  // sent only after the answer.
  EXPECT_EQ(boat.calls(), (std::vector<std::string>{"GET /sandboxes/bx_idle", "POST /sandboxes/bx_idle/stop"}));
  EXPECT_NE(log.str().find("stopping an idle Boat VM sandbox=bx_idle"), std::string::npos) << log.str();
  EXPECT_EQ(service->last_used("bx_idle"), std::nullopt);
  pass();
  EXPECT_EQ(boat.calls().size(), 2u) << "taken up once, until something uses it again";
}

// Twenty-one minutes without a use is past the window, but the fetched state has the last word:
// `running` and `provisioning` both prevent the stop. The second pass, at the same clock reading,
// must not even fetch again. Each state gets its own id, `bx_run` or `bx_prov`, so the request
// counts stay apart.
TEST_F(Upkeep, AnIdleVmThatIsBusyAtTheServiceIsLeftRunning) {
  for (const char* state : {"running", "provisioning"}) {
    SCOPED_TRACE(state);
    const std::string id = std::string("bx_") + (state[0] == 'r' ? "run" : "prov");
    vm(id, state);
    service->touch(id);
    monotonic_now += 21min;
    pass();
    EXPECT_EQ(boat.count("GET /sandboxes/" + id), 1u);
    EXPECT_EQ(boat.count("POST /sandboxes/" + id + "/stop"), 0u);
    pass();
    EXPECT_EQ(boat.count("GET /sandboxes/" + id), 1u);
  }
}

// Two things put a VM in use here: an open viewer, or a binding to a chat in the working set. Of
// the deadlines, 12:01 and 12:10 are near enough to be extended and 12:20 is not; a VM without a
// deadline has nothing to extend.
TEST_F(Upkeep, AVmInUseIsKeptAndItsNearArchiveDeadlinePushedBack) {
  vm("bx_near", "ready", "2026-03-01T12:10:00Z");
  vm("bx_far", "ready", "2026-03-01T12:20:00Z");
  vm("bx_none", "ready");
  vm("bx_bound", "idle", "2026-03-01T12:01:00Z");
  // The guards have to outlive the pass, because a viewer counts only as long as its guard exists.
  std::vector<ViewerGuard> viewers;
  for (const char* id : {"bx_near", "bx_far", "bx_none"}) viewers.push_back(BoatService::watch(service, id));
  ASSERT_TRUE(service->bindings().bind("chat-busy", {"bx_bound", "/home/user"}));
  service->touch("bx_bound");
  // Thirty minutes is past the 20-minute window, so by its touch alone `bx_bound` would be due for
  // a stop.
  monotonic_now += 30min;
  pass({"chat-busy"});
  EXPECT_EQ(boat.count("PATCH /sandboxes/bx_near"), 1u);
  EXPECT_EQ(boat.count("PATCH /sandboxes/bx_bound"), 1u);
  EXPECT_EQ(boat.count("PATCH /sandboxes/bx_far"), 0u);
  EXPECT_EQ(boat.count("PATCH /sandboxes/bx_none"), 0u);
  for (const auto& request : boat.requests()) {
    if (request.method == "PATCH") {
      EXPECT_EQ(request.body, R"({"ttlSeconds":3600})");
    }
    EXPECT_NE(request.method, "POST") << request.target;
  }
  // A pass stamps the VMs it finds in use with the current time, so their idle window starts again
  // from that pass.
  for (const char* id : {"bx_near", "bx_far", "bx_none", "bx_bound"}) EXPECT_EQ(service->last_used(id), monotonic_now) << id;
}

// A binding alone does not keep a VM: its chat must be in the working set, and here that set holds
// only another chat.
TEST_F(Upkeep, AVmBoundToAnIdleChatIsStopped) {
  vm("bx_bound", "idle");
  ASSERT_TRUE(service->bindings().bind("chat-quiet", {"bx_bound", "/home/user"}));
  service->touch("bx_bound");
  monotonic_now += 21min;
  pass({"someone-else"});
  EXPECT_EQ(boat.count("POST /sandboxes/bx_bound/stop"), 1u);
}

// The same service sees both values, so the variable cannot be read once at construction. Six idle
// minutes are inside the default window but past one of five.
TEST_F(Upkeep, TheWindowComesFromTheEnvironmentAtEachPass) {
  vm("bx_a1", "ready");
  service->touch("bx_a1");
  monotonic_now += 6min;
  {
    ScopedVariable off("PELORIN_BOAT_IDLE_MINUTES", "0");
    pass();
    EXPECT_TRUE(boat.calls().empty()) << "a zero window stops nothing";
  }
  // The spaces around the number are ignored: `" 5 "` is a window of five minutes, and 6 is past
  // it.
  ScopedVariable five("PELORIN_BOAT_IDLE_MINUTES", " 5 ");
  pass();
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/stop"), 1u);
}

// Zero switches off the stopping only. The pass still has to run for watched VMs, or their archive
// deadline would arrive while someone is looking.
TEST_F(Upkeep, AZeroWindowStillExtendsVmsInUse) {
  ScopedVariable off("PELORIN_BOAT_IDLE_MINUTES", "0");
  vm("bx_near", "ready", "2026-03-01T12:05:00Z");
  const auto viewer = BoatService::watch(service, "bx_near");
  pass();
  EXPECT_EQ(boat.count("PATCH /sandboxes/bx_near"), 1u);
}

// The clock goes back an hour, which puts the last use 60 minutes ahead of now. That negative
// difference must not be taken for a long idle time.
TEST_F(Upkeep, AUseInTheFutureCountsAsNoIdleTime) {
  vm("bx_a1", "ready");
  service->touch("bx_a1");
  monotonic_now -= 1h;
  pass();
  EXPECT_TRUE(boat.calls().empty());
}

// The clock stands still between the three passes, so an unchanged `last_used` means the old stamp
// was kept and the VM is due again at once. Only a stop that succeeds clears it.
TEST_F(Upkeep, AFailedCallLeavesTheVmToTheNextPass) {
  vm("bx_a1", "ready");
  service->touch("bx_a1");
  const auto used = service->last_used("bx_a1");
  monotonic_now += 21min;
  boat.answer("GET /sandboxes/bx_a1", ScriptedAnswer{.status = 502, .headers = {}, .body = "", .delay = {}});
  pass();
  EXPECT_EQ(service->last_used("bx_a1"), used) << "the fetch failed: the VM stays in the idle stop's sight";
  boat.answer("GET /sandboxes/bx_a1", {.status = 200, .headers = {}, .body = R"({"sandbox":{"state":"ready"}})", .delay = {}});
  boat.answer("POST /sandboxes/bx_a1/stop", ScriptedAnswer{.status = 500, .headers = {}, .body = "", .delay = {}});
  pass();
  // One stop after two passes also shows that the pass with the failed fetch sent none.
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/stop"), 1u);
  EXPECT_EQ(service->last_used("bx_a1"), used) << "the stop failed: it is tried again";
  boat.answer("POST /sandboxes/bx_a1/stop", {.status = 200, .headers = {}, .body = R"({"ok":true})", .delay = {}});
  pass();
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/stop"), 2u);
  EXPECT_EQ(service->last_used("bx_a1"), std::nullopt);
}

// The guards sit in `unique_ptr`s so that each can be closed at a chosen moment. Viewers are
// counted, not flagged: closing one of two leaves the VM watched.
TEST_F(Upkeep, ViewersComeAndGo) {
  auto first = std::make_unique<ViewerGuard>(BoatService::watch(service, "bx_a1"));
  const auto opened = service->last_used("bx_a1");
  auto second = std::make_unique<ViewerGuard>(BoatService::watch(service, "bx_a1"));
  EXPECT_EQ(service->viewers("bx_a1"), 2u);
  monotonic_now += 1min;
  first.reset();
  EXPECT_EQ(service->viewers("bx_a1"), 1u);
  // Closing a viewer counts as a use at that moment, so the idle window runs from when the viewer
  // left.
  EXPECT_EQ(service->last_used("bx_a1"), monotonic_now);
  EXPECT_NE(opened, monotonic_now);
  second.reset();
  EXPECT_EQ(service->viewers("bx_a1"), 0u);
}

TEST_F(Upkeep, RunsAPassAtEveryTick) {
  vm("bx_a1", "ready");
  auto settings = this->settings();
  settings.timings.upkeep_tick = 1ms;
  const auto ticking = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  ticking->touch("bx_a1");
  monotonic_now += 21min;
  std::atomic<int> ticks = 0;
  std::promise<void> second;
  auto task = base::async::spawn(runtime.executor(), ticking->upkeep([&] {
    // The promise may be set only once, hence `== 2` and not `>= 2`: further ticks can come before
    // the abort.
    if (++ticks == 2) second.set_value();
    return std::set<std::string>{};
  }));
  second.get_future().wait();  // the first pass is over when the second tick asks
  task.abort();
  run(task.join());
  // Still one stop, however many ticks ran, because a stopped VM is no longer tracked.
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/stop"), 1u);
}

// The two semaphores hold the first tick inside its callback while the abort is made, so the abort
// always lands mid-tick.
TEST_F(Upkeep, StoppingItDuringATickWaitsForThePassToEnd) {
  vm("bx_a1", "ready");
  auto settings = this->settings();
  settings.timings.upkeep_tick = 1ms;
  auto ticking = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  ticking->touch("bx_a1");
  monotonic_now += 21min;
  std::binary_semaphore asked{0}, go_on{0};
  std::atomic<int> calls = 0;
  const auto held = std::make_shared<int>(0);  // by the task, through its list of working chats
  auto task = base::async::spawn(runtime.executor(), ticking->upkeep([&, held] {
    // Only the first call blocks. `go_on` is released once, so a second wait would hang the join.
    if (calls++ == 0) {
      asked.release();
      go_on.acquire();
    }
    return std::set<std::string>{};
  }));
  asked.acquire();  // the first pass is about to start
  task.abort();
  go_on.release();
  run(task.join());
  EXPECT_TRUE(task.finished());
  // The callback's copy made the count 2. Back at 1, it shows that the task's captures were
  // destroyed before the join returned.
  EXPECT_EQ(held.use_count(), 1) << "the joined task still holds what it was given";
  ticking.reset();  // under the sanitizers, a pass still running would now read a freed service
}

}  // namespace
}  // namespace relay::boat
