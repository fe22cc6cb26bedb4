// Load on the real coding service: `PELORIN --service` on a fresh support base of its own, with the
// agent daemon it starts and that daemon's offline model streaming at pace 0. A few chats are made,
// many /ws clients follow them, and each chat is prompted again as soon as its last turns ended, for
// a while. Then the clients leave and the service is watched while it stands idle again.
//
// The followers only read. Each chat has one more connection of its own, its prompter, which sends the
// prompts and follows that chat alone; so the service holds CLIENTS + CHATS sockets in the run. A
// follower follows WATCH chats (all of them by default): follower i takes chats i, i+1, ... modulo
// CHATS, so every chat has the same number of followers when WATCH * CLIENTS is a multiple of CHATS.
//
//   service_load PELORIN [OPTION...]
// OPTION: --clients N (200) --chats N (20) --watch N (all) --seconds N (120, of prompting at most)
//         --turns N (none: the most turns a chat is prompted for) --queue N (1: the prompts a chat is
//         given at once, all but the first waiting as follow-ups) --after N (60, seconds watched once
//         the clients left) --client-threads N (4)
//
// A chat grows a turn at a time; with --turns the run lasts until every chat had that many (within
// --seconds), and the prompts answered per second in its first and its last minute show whether a
// turn costs more as the chat grows (fewer followers, or a longer --queue, reach many turns sooner).
//
// The clients must read faster than the service writes, or the figure is theirs: each client thread
// runs an io_context of its own, and a message costs a client little more than its read: it is parsed
// only when it may be a response or a turn's settling (by the first follower, which counts messages by
// type, always). Two figures show who set the pace: the CPU of
// the service and of the clients per message, and the most the kernel held of the service's writes
// that the clients had not taken in (near the kernel's send buffer, about 4 MB a socket, when the
// clients fall behind).
//
// Prints the figures (clients dropped, prompts sent and answered, turns every follower saw end, the
// rate of turns in the first and the last minute, messages received, CPU and unread backlog, the
// service's RSS idle, at its peak and after the clients left, its threads and descriptors, load
// averages, the transcript deltas a follower got per streamed update) and exits 1 when a client was dropped or a prompt went unanswered.
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/load/chats.hpp"
#include "bench/load/figures.hpp"
#include "bench/load/follower.hpp"
#include "bench/load/prompter.hpp"
#include "bench/load/rates.hpp"
#include "bench/load/run.hpp"
#include "bench/load/settings.hpp"
#include "bench/process_cpu.hpp"
#include "bench/service_home.hpp"

using namespace bench::load;
using bench::fail;
using bench::Home;
using bench::load_average;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

double cpu_or_zero(pid_t pid) {
  try {
    return pid > 0 ? bench::cpu_seconds(pid) : 0;
  } catch (const std::exception&) {
    return 0;  // the process ended between its lookup and the read
  }
}

// The turns ended per second and the CPU per turn of the service and the daemon, first and last minute.
void print_windows(const Timeline::Windows& windows, int chats) {
  const double seconds = windows.seconds;
  const auto& first = windows.first;
  const auto& last = windows.last;
  std::printf("prompts answered and ended per second: %.1f in the first %d s, %.1f in the last %d s (%.2f of the first), from %.0f turns a chat on\n",
              first[0] / seconds, windows.seconds, last[0] / seconds, windows.seconds, last[0] / first[0],
              windows.at_last[0] / chats);
  const auto per_turn = [](double cpu, double turns) { return turns > 0 ? cpu * 1e3 / turns : 0; };
  std::printf("CPU per turn, first and last %d s: service %.1f and %.1f ms (%.2f), agent daemon %.1f and %.1f ms (%.2f)\n",
              windows.seconds, per_turn(first[1], first[0]), per_turn(last[1], last[0]),
              per_turn(last[1], last[0]) / per_turn(first[1], first[0]), per_turn(first[2], first[0]),
              per_turn(last[2], last[0]), per_turn(last[2], last[0]) / per_turn(first[2], first[0]));
}

}  // namespace

[[noreturn]] void bench::fail(const std::string& what) { bench::stop_run("service_load", what); }

int main(int argc, char** argv) {
  Run run;
  run.settings = read_settings(argc, argv);
  const auto& settings = run.settings;
  const auto home = Home::make();
  bench::clean_up = [&home] { home.remove(); };
  auto service = bench::start_service(settings.pelorin, home);
  const pid_t pid = service.pid();
  run.port = home.port;
  run.key = home.master_key();

  std::this_thread::sleep_for(5s);  // the start's own work done (the daemon up, the first passes run)
  const auto idle = size_of(pid);
  const auto idle_descriptors = descriptors_of(pid);
  const auto load_before = load_average();

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (int n = 0; n < settings.client_threads; ++n) {
    run.lanes.push_back(std::make_unique<Lane>());
    work.push_back(asio::make_work_guard(run.lanes.back()->context));
  }
  std::vector<std::unique_ptr<Follower>> followers;
  std::vector<std::unique_ptr<Prompter>> prompters;
  Size peak;
  Backlog peak_unsent;
  double driver_cpu = 0, service_cpu = 0;  // seconds, in the prompting
  int complete = 0;
  std::map<std::string, long long> first_kinds;
  std::string load_at_end;
  double prompting_seconds = 0;
  double every_chat_seconds = 0;  // until the first prompter stopped
  Timeline::Windows windows;
  {
    Threads threads(run.lanes);
    PeakWatch watch(pid, run.port);
    run.chats = make_chats(run, home.work());

    for (int n = 0; n < settings.clients; ++n) {
      std::vector<std::string> chats;
      for (int k = 0; k < settings.watch; ++k) chats.push_back(run.chats[static_cast<std::size_t>((n + k) % settings.chats)]);
      auto& lane = run.lane(static_cast<std::size_t>(n));
      followers.push_back(std::make_unique<Follower>(run, lane, std::move(chats)));
      if (n == 0) followers.back()->kinds = &first_kinds;
      spawn_checked(lane.context.get_executor(), followers.back()->follow());
    }
    for (int n = 0; n < settings.chats; ++n) {
      auto& lane = run.lane(static_cast<std::size_t>(settings.clients + n));
      prompters.push_back(std::make_unique<Prompter>(run, lane, run.chats[static_cast<std::size_t>(n)], n));
      spawn_checked(prompters.back()->go.get_executor(), prompters.back()->prompt());
    }
    // What the run has come to, every 5 s on the standard error, for a run that stalls.
    std::atomic<bool> reported{false};
    std::thread progress([&] {
      for (auto next = Clock::now() + 5s; !reported.load(); next += 5s) {
        while (Clock::now() < next && !reported.load()) std::this_thread::sleep_for(50ms);
        if (reported.load()) break;
        std::fprintf(stderr, "service_load: ready %d, prompts %d, ended %d, dropped %d, messages %lld, RSS %.1f MB\n",
                     run.ready.value(), run.prompts_sent.load(), run.turns_ended.load(), run.dropped.load(),
                     run.received(), size_of(pid).rss_mb);
      }
    });
    const int connections = settings.clients + settings.chats;
    if (!run.ready.wait_for(connections, Clock::now() + 120s)) fail("not every client was subscribed within 120 s");

    const auto started = Clock::now();
    // A daemon that fails is started again: the CPU of the one that runs then is read.
    Timeline timeline({[&run] { return static_cast<double>(run.turns_ended.load()); },
                       [pid] { return cpu_or_zero(pid); },
                       [&home] { return cpu_or_zero(home.agent_daemon()); }},
                      started);
    const double driver_cpu_start = bench::cpu_seconds(::getpid());
    const double service_cpu_start = bench::cpu_seconds(pid);
    for (auto& prompter : prompters) {
      prompter->until = started + std::chrono::seconds(settings.seconds);
      // Set to a past time: a wait not yet begun ends at once too.
      asio::post(prompter->go.get_executor(), [&timer = prompter->go] { timer.expires_at(Clock::time_point::min()); });
    }
    // The turns under way when the time is up are waited for; a chat that stalls ends the wait.
    if (!run.finished.wait_for(settings.chats, started + std::chrono::seconds(settings.seconds) + 120s)) {
      run.note("not every prompter finished within 120 s of the end");
    }
    prompting_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    every_chat_seconds = std::chrono::duration<double>(std::min(run.prompting_ended.load(), Clock::now()) - started).count();
    windows = timeline.windows(static_cast<int>(every_chat_seconds));
    driver_cpu = bench::cpu_seconds(::getpid()) - driver_cpu_start;
    service_cpu = bench::cpu_seconds(pid) - service_cpu_start;
    load_at_end = load_average();
    // The followers' last turns' ends may still be on their way.
    std::map<std::string, int> turns;
    for (const auto& prompter : prompters) turns[prompter->chat] = prompter->ended_turns.load();
    const auto turns_of = [&](const Follower& follower) {
      int total = 0;
      for (const auto& chat : follower.chats) total += turns[chat];
      return total;
    };
    const auto last_events = Clock::now() + 10s;
    for (auto& follower : followers) {
      if (follower->ended.value() == 0) (void)follower->seen_total.wait_for(turns_of(*follower), last_events);
    }
    run.leaving.store(true);
    for (auto& follower : followers) {
      if (follower->ended.value() == 0) follower->leave();
    }
    for (auto& follower : followers) (void)follower->ended.wait_for(1, Clock::now() + 30s);
    peak = watch.peak();
    peak_unsent = watch.peak_unsent();
    reported.store(true);
    progress.join();
    work.clear();
    // How many followers saw every turn of every chat they follow end.
    for (const auto& follower : followers) {
      bool all = true;
      for (const auto& chat : follower->chats) all &= follower->turns_seen[chat] == turns[chat];
      complete += all ? 1 : 0;
    }
  }

  const auto left = Clock::now();
  std::vector<std::pair<int, Size>> afterwards;
  for (int second = 0; second <= settings.after; ++second) {
    if (second % 10 == 0 || second == settings.after) afterwards.emplace_back(second, size_of(pid));
    if (second < settings.after) std::this_thread::sleep_until(left + std::chrono::seconds(second + 1));
  }
  const auto after_descriptors = descriptors_of(pid);

  service.signal(SIGTERM);
  (void)service.wait();
  std::exchange(bench::clean_up, nullptr)();

  const auto& final_size = afterwards.back().second;
  std::printf("service load: %d followers x %d chats each (of %d), %d prompters, %.1f s of prompting every chat (%.1f s with the last turns), %u cores\n",
              settings.clients, settings.watch, settings.chats, settings.chats, every_chat_seconds, prompting_seconds,
              std::thread::hardware_concurrency());
  std::printf("clients dropped: %d of %d\n", run.dropped.load(), settings.clients + settings.chats);
  std::printf("prompts sent %d, answered %d, refused %d, turns ended %d\n", run.prompts_sent.load(),
              run.prompts_answered.load(), run.prompts_refused.load(), run.turns_ended.load());
  std::printf("followers that saw every turn of their chats end: %d of %d\n", complete, settings.clients);
  if (windows.seconds > 0) print_windows(windows, settings.chats);
  std::printf("messages received %lld (%.1f MB), %.0f per second\n", run.received(),
              static_cast<double>(run.received_bytes()) / 1e6, static_cast<double>(run.received()) / prompting_seconds);
  const double messages = static_cast<double>(run.received());
  std::printf("CPU in the prompting: service %.2f cores (%.1f us per message received), clients %.2f cores of %d threads (%.1f us)\n",
              service_cpu / prompting_seconds, service_cpu * 1e6 / messages, driver_cpu / prompting_seconds,
              settings.client_threads, driver_cpu * 1e6 / messages);
  std::printf("the service's writes the clients had not taken in, at most: %.1f MB in all, %.2f MB on one socket\n",
              peak_unsent.total_mb, peak_unsent.most_mb);
  std::printf("service RSS: idle %.1f MB, peak %.1f MB, %d s after the clients left %.1f MB (%+.1f MB over idle; goal at most +10)\n",
              idle.rss_mb, peak.rss_mb, settings.after, final_size.rss_mb, final_size.rss_mb - idle.rss_mb);
  std::printf("service RSS after the clients left:");
  for (const auto& [second, size] : afterwards) std::printf(" %ds %.1f", second, size.rss_mb);
  std::printf(" MB\n");
  std::printf("service threads: idle %d, peak %d; descriptors idle %d, after %d\n", idle.threads, peak.threads,
              idle_descriptors, after_descriptors);
  std::printf("load average: %s before, %s at the end of prompting\n", load_before.c_str(), load_at_end.c_str());
  std::printf("messages of the first follower by type:");
  for (const auto& [kind, count] : first_kinds) std::printf(" %s %lld,", kind.c_str(), count);
  std::printf("\n");
  // The daemon sends a followed chat's transcript a delta with each streamed piece's event. The turns
  // are counted by their events, so a service whose state frames fall behind its events would seem
  // the faster for it: fewer deltas than updates show the transcripts left behind.
  const auto of_kind = [&first_kinds](const char* kind) {
    const auto found = first_kinds.find(kind);
    return found == first_kinds.end() ? 0LL : found->second;
  };
  if (const auto updates = of_kind("rpc_event message_update"); updates > 0)
    std::printf("transcript deltas per streamed update, first follower: %.2f (about 1 when they keep up)\n",
                static_cast<double>(of_kind("transcript_delta")) / static_cast<double>(updates));
  for (const auto& note : run.notes) std::printf("note: %s\n", note.c_str());
  const bool held = run.dropped.load() == 0 && run.prompts_refused.load() == 0 &&
                    run.prompts_answered.load() == run.prompts_sent.load() &&
                    run.turns_ended.load() == run.prompts_answered.load() && complete == settings.clients;
  return held ? 0 : 1;
}

