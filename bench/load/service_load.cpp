// Load on the real coding service: `PELORIN --service` on a fresh support base of its own, with the
// agent daemon it starts and that daemon's offline model streaming at pace 0. A few chats are made,
// many /ws clients follow them, and each chat is prompted again as soon as its last turn settled, for
// a while. Then the clients leave and the service is watched while it stands idle again.
//
// The followers only read. Each chat has one more connection of its own, its prompter, which sends the
// prompts and follows that chat alone; so the service holds CLIENTS + CHATS sockets in the run. A
// follower follows WATCH chats (all of them by default): follower i takes chats i, i+1, ... modulo
// CHATS, so every chat has the same number of followers when WATCH * CLIENTS is a multiple of CHATS.
//
//   service_load PELORIN [OPTION...]
// OPTION: --clients N (200) --chats N (20) --watch N (all) --seconds N (120, of prompting)
//         --after N (60, seconds watched once the clients left) --client-threads N (4)
//
// The clients must read faster than the service writes, or the figure is theirs: each client thread
// runs an io_context of its own, and a message costs a client little more than its read: it is parsed
// only when it may be a response or a turn's settling (by the first follower, which counts messages by
// type, always). Two figures show who set the pace: the CPU of
// the service and of the clients per message, and the most the kernel held of the service's writes
// that the clients had not taken in (near the kernel's send buffer, about 4 MB a socket, when the
// clients fall behind).
//
// Prints the figures (clients dropped, prompts sent and answered, turns every follower saw settle,
// messages received, CPU and unread backlog, the service's RSS idle, at its peak and after the clients
// left, its threads and descriptors, load averages) and exits 1 when a client was dropped or a prompt
// went unanswered.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/process_cpu.hpp"
#include "bench/service_home.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench::fail;
using bench::Home;
using bench::load_average;
using bench::read_text;

struct Settings {
  fs::path pelorin;
  int clients = 200;
  int chats = 20;
  int watch = 0;  // all the chats
  int seconds = 120;
  int after = 60;
  int client_threads = 4;
};

Settings read_settings(int argc, char** argv) {
  if (argc < 2) fail("usage: service_load PELORIN [OPTION...]");
  Settings settings;
  settings.pelorin = fs::absolute(argv[1]);
  const std::map<std::string, int*> options = {
      {"--clients", &settings.clients}, {"--chats", &settings.chats},   {"--watch", &settings.watch},
      {"--seconds", &settings.seconds}, {"--after", &settings.after},   {"--client-threads", &settings.client_threads},
  };
  for (int i = 2; i < argc; i += 2) {
    const auto option = options.find(argv[i]);
    if (option == options.end() || i + 1 >= argc) fail(std::string("unknown option ") + argv[i]);
    *option->second = std::atoi(argv[i + 1]);
  }
  if (settings.watch == 0) settings.watch = settings.chats;
  if (settings.clients < 1 || settings.chats < 1 || settings.watch < 1 || settings.watch > settings.chats ||
      settings.seconds < 1 || settings.after < 0 || settings.client_threads < 1) {
    fail("settings out of range");
  }
  return settings;
}

// ---- the service's home and process -------------------------------------------------------------

// ---- figures from /proc -------------------------------------------------------------------------

struct Size {
  double rss_mb = 0;
  int threads = 0;
};

Size size_of(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  Size size;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) size.rss_mb = std::stod(line.substr(6)) / 1024;
    if (line.starts_with("Threads:")) size.threads = std::stoi(line.substr(8));
  }
  return size;
}

int descriptors_of(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

// What the kernel holds of the service's writes to the clients that the clients have not taken in yet
// (each socket's Send-Q, from /proc/net/tcp): in all, and the most on one socket. A figure near the
// kernel's send buffer means the clients, not the service, set the pace.
struct Backlog {
  double total_mb = 0;
  double most_mb = 0;
};

Backlog unsent_by(std::uint16_t port) {
  std::istringstream table(read_text("/proc/net/tcp"));
  Backlog backlog;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;  // established only
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    const double unsent_mb = static_cast<double>(std::stoull(queues.substr(0, queues.find(':')), nullptr, 16)) / 1e6;
    backlog.total_mb += unsent_mb;
    backlog.most_mb = std::max(backlog.most_mb, unsent_mb);
  }
  return backlog;
}

// The highest RSS and thread count of the service while it runs, and the highest backlog of its writes
// on the relay's port, read every 100 ms.
class PeakWatch {
 public:
  PeakWatch(pid_t pid, std::uint16_t port) : thread_([this, pid, port] {
      while (!stop_.load()) {
        const auto now = size_of(pid);
        const auto unsent = unsent_by(port);
        {
          const std::lock_guard held(lock_);
          peak_.rss_mb = std::max(peak_.rss_mb, now.rss_mb);
          peak_.threads = std::max(peak_.threads, now.threads);
          unsent_.total_mb = std::max(unsent_.total_mb, unsent.total_mb);
          unsent_.most_mb = std::max(unsent_.most_mb, unsent.most_mb);
        }
        std::this_thread::sleep_for(100ms);
      }
    }) {}
  ~PeakWatch() {
    stop_.store(true);
    thread_.join();
  }
  Size peak() {
    const std::lock_guard held(lock_);
    return peak_;
  }
  Backlog peak_unsent() {
    const std::lock_guard held(lock_);
    return unsent_;
  }

 private:
  std::mutex lock_;
  Size peak_;
  Backlog unsent_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the clients --------------------------------------------------------------------------------

// On a bare socket: a timed stream's deadline bookkeeping on every read would cost the clients more
// than the service spends on a message.
using Socket = beast::websocket::stream<asio::ip::tcp::socket>;

asio::awaitable<std::unique_ptr<Socket>> open_socket(std::uint16_t port, const std::string& key) {
  auto socket = std::make_unique<Socket>(co_await asio::this_coro::executor);
  co_await socket->next_layer().async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                              asio::use_awaitable);
  socket->next_layer().set_option(asio::ip::tcp::no_delay(true));
  socket->set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
  socket->set_option(beast::websocket::stream_base::decorator(
      [key](auto& request) { request.set(beast::http::field::authorization, "Bearer " + key); }));
  co_await socket->async_handshake("127.0.0.1:" + std::to_string(port), "/ws", asio::use_awaitable);
  co_return socket;
}

// Named before a co_await: g++ 12 cannot keep a braced list's array in a coroutine's frame.
json command(const std::string& type, const std::string& chat, const std::string& request) {
  return {{"type", type}, {"sessionId", chat}, {"requestId", request}};
}

asio::awaitable<void> send(Socket& socket, const json& command) {
  const auto text = command.dump();
  co_await socket.async_write(asio::buffer(text), asio::use_awaitable);
}

// A member of an object that is text; empty for anything else.
std::string text_of(const json& value, const char* name) {
  if (!value.is_object()) return {};
  const auto found = value.find(name);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The chat of an "rpc_event" whose event is "agent_settled"; empty for any other message.
std::string settled_chat(const json& message) {
  if (text_of(message, "type") != "rpc_event") return {};
  const auto event = message.find("event");
  if (event == message.end() || !event->is_object() || text_of(*event, "type") != "agent_settled") return {};
  return text_of(message, "sessionId");
}

// The message, parsed, when it may be a command's response or a turn's settling; null for the rest:
// parsing every streamed piece would make the clients, not the service, the slow side.
// (memmem, not string_view::find: that one stops at every quote of the text, the needles' first byte.)
bool holds(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

json worth_reading(const beast::flat_buffer& buffer) {
  const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (!holds(text, R"("response")") && !holds(text, R"("agent_settled")")) return nullptr;
  return json::parse(text, nullptr, false);
}

// Counts the message under its type, an agent event under the event's type too.
void count_kind(std::map<std::string, long long>& kinds, const beast::flat_buffer& buffer) {
  const auto message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  auto kind = text_of(message, "type");
  if (kind == "rpc_event") kind += " " + text_of(message.value("event", json()), "type");
  ++kinds[kind];
}

// A counter that threads can wait on until it reaches a figure.
class Count {
 public:
  void add() {
    count_.fetch_add(1);
    count_.notify_all();
  }
  int value() const { return count_.load(); }
  // False when `deadline` passed first.
  bool wait_for(int figure, Clock::time_point deadline) const {
    while (count_.load() < figure) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  std::atomic<int> count_{0};
};

// One client thread: an io_context that this thread alone runs, so its connections need no strand and
// a completion never wakes another thread, and the tally of the messages its connections received,
// which this thread alone adds to (each lane on a cache line of its own).
struct alignas(64) Lane {
  asio::io_context context{1};
  std::atomic<long long> received{0};
  std::atomic<long long> received_bytes{0};

  void count(std::size_t bytes) {
    received.fetch_add(1, std::memory_order_relaxed);
    received_bytes.fetch_add(static_cast<long long>(bytes), std::memory_order_relaxed);
  }
};

struct Run {
  Settings settings;
  std::uint16_t port = 0;
  std::string key;
  std::vector<std::string> chats;

  std::vector<std::unique_ptr<Lane>> lanes;
  Count ready;     // connections subscribed to all their chats
  Count finished;  // prompters done
  std::atomic<bool> leaving{false};
  std::atomic<int> dropped{0};
  std::atomic<int> prompts_sent{0};
  std::atomic<int> prompts_answered{0};  // the prompt's response said ok
  std::atomic<int> prompts_refused{0};
  std::atomic<int> turns_settled{0};
  std::mutex notes_lock;
  std::vector<std::string> notes;  // why clients ended early, and refusals (first few)

  void note(std::string text) {
    const std::lock_guard held(notes_lock);
    if (notes.size() < 10) notes.push_back(std::move(text));
  }

  // The lane of connection `n`: connections are dealt to the lanes in turn.
  Lane& lane(std::size_t n) { return *lanes[n % lanes.size()]; }
  long long received() const {
    long long total = 0;
    for (const auto& lane : lanes) total += lane->received.load(std::memory_order_relaxed);
    return total;
  }
  long long received_bytes() const {
    long long total = 0;
    for (const auto& lane : lanes) total += lane->received_bytes.load(std::memory_order_relaxed);
    return total;
  }
};

// One follower: subscribes to its chats' transcripts, then reads until it is told to leave, counting
// the turns it saw settle in each chat.
struct Follower {
  Follower(Run& run, Lane& lane, std::vector<std::string> chats) : run(run), lane(lane), chats(std::move(chats)) {}

  Run& run;
  Lane& lane;
  std::vector<std::string> chats;
  std::map<std::string, int> settled;  // on the follower's strand until it ended
  Count settled_total;
  std::unique_ptr<Socket> socket;
  Count ended;
  std::map<std::string, long long>* kinds = nullptr;  // the first follower's messages by type

  asio::awaitable<void> follow() {
    try {
      socket = co_await open_socket(run.port, run.key);
      for (std::size_t i = 0; i < chats.size(); ++i) {
        const auto subscription = command("subscribe_transcript", chats[i], "w" + std::to_string(i));
        co_await send(*socket, subscription);
      }
      std::size_t answered = 0;
      beast::flat_buffer buffer;
      for (;;) {
        co_await socket->async_read(buffer, asio::use_awaitable);
        lane.count(buffer.size());
        if (kinds) count_kind(*kinds, buffer);
        const auto message = worth_reading(buffer);
        buffer.consume(buffer.size());
        if (text_of(message, "type") == "response") {
          if (!message.value("ok", false)) fail("a subscription was refused: " + message.dump());
          if (++answered == chats.size()) run.ready.add();
        } else if (const auto chat = settled_chat(message); !chat.empty()) {
          ++settled[chat];
          settled_total.add();
        }
      }
    } catch (const std::exception& e) {
      if (!run.leaving.load()) {
        run.dropped.fetch_add(1);
        run.note(std::string("a follower ended: ") + e.what());
      }
    }
    ended.add();
  }

  // Closes the socket from its strand; the read in progress then ends.
  void leave() {
    asio::post(socket->get_executor(), [this] {
      socket->async_close(beast::websocket::close_code::normal, [](beast::error_code) {});
    });
  }
};

// One chat's prompter: prompts its chat, waits for the prompt's answer and the turn's settling, and
// prompts again, until the run's time is up.
struct Prompter {
  Run& run;
  Lane& lane;
  std::string chat;
  int number = 0;
  Clock::time_point until;
  asio::steady_timer go;
  std::atomic<int> settled_turns{0};
  bool closing = false;  // its time is up and its last turn settled

  Prompter(Run& run, Lane& lane, std::string chat, int number)
      : run(run), lane(lane), chat(std::move(chat)), number(number), go(lane.context) {
    go.expires_at(Clock::time_point::max());
  }

  asio::awaitable<void> prompt() {
    try {
      auto socket = co_await open_socket(run.port, run.key);
      const auto subscription = command("subscribe_transcript", chat, "w");
      co_await send(*socket, subscription);
      beast::flat_buffer buffer;
      const auto next = [&]() -> asio::awaitable<json> {
        co_await socket->async_read(buffer, asio::use_awaitable);
        lane.count(buffer.size());
        auto message = worth_reading(buffer);
        buffer.consume(buffer.size());
        co_return message;
      };
      for (;;) {
        const auto message = co_await next();
        if (text_of(message, "type") == "response" && text_of(message, "requestId") == "w") break;
      }
      run.ready.add();
      // The go timer is cancelled when every connection is ready; the prompting starts then. Reading
      // waits meanwhile: the prompter's only messages are its chat's and those for every client.
      boost::system::error_code ignored;
      co_await go.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      for (int turn = 1; Clock::now() < until; ++turn) {
        const auto id = "p" + std::to_string(turn);
        auto prompt = command("prompt", chat, id);
        prompt["message"] = "Turn " + std::to_string(turn) + " of chat " + std::to_string(number) +
                            ": tell me about the load on this service, please.";
        co_await send(*socket, prompt);
        run.prompts_sent.fetch_add(1);
        bool answered = false, settled = false;
        while (!answered || !settled) {
          const auto message = co_await next();
          if (text_of(message, "type") == "response" && text_of(message, "requestId") == id) {
            answered = true;
            if (message.value("ok", false)) {
              run.prompts_answered.fetch_add(1);
            } else {
              run.prompts_refused.fetch_add(1);
              run.note("a prompt was refused: " + message.dump());
              settled = true;  // a refused prompt starts no turn
            }
          } else if (settled_chat(message) == chat) {
            if (!settled) {
              run.turns_settled.fetch_add(1);
              settled_turns.fetch_add(1);
            }
            settled = true;
          }
        }
      }
      closing = true;
      co_await socket->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    } catch (const std::exception& e) {
      if (!closing) run.dropped.fetch_add(1);
      run.note(std::string(closing ? "a prompter's close ended: " : "a prompter ended: ") + e.what());
    }
    run.finished.add();
  }
};

void spawn_checked(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      fail(std::string("client: ") + e.what());
    }
  });
}

// The chats, made over one connection of their own that then leaves.
std::vector<std::string> make_chats(Run& run, const fs::path& work) {
  std::vector<std::string> chats;
  std::atomic<bool> done{false};
  spawn_checked(run.lane(0).context.get_executor(), [&]() -> asio::awaitable<void> {
    auto socket = co_await open_socket(run.port, run.key);
    beast::flat_buffer buffer;
    for (int n = 0; n < run.settings.chats; ++n) {
      const auto id = "c" + std::to_string(n);
      auto create = command("create_session", "", id);
      create.erase("sessionId");
      create["cwd"] = work.string();
      co_await send(*socket, create);
      for (;;) {
        co_await socket->async_read(buffer, asio::use_awaitable);
        const auto message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        buffer.consume(buffer.size());
        if (text_of(message, "type") != "response" || text_of(message, "requestId") != id) continue;
        if (!message.value("ok", false)) fail("a chat was not made: " + message.dump());
        chats.push_back(message["data"].at("sessionId").get<std::string>());
        break;
      }
    }
    co_await socket->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    done.store(true);
    done.notify_all();
  }());
  done.wait(false);
  return chats;
}

// A thread for each lane, running its context until the context runs out of work.
struct Threads {
  std::vector<std::thread> running;
  explicit Threads(const std::vector<std::unique_ptr<Lane>>& lanes) {
    for (const auto& lane : lanes) running.emplace_back([&context = lane->context] { context.run(); });
  }
  ~Threads() {
    for (auto& thread : running) thread.join();
  }
};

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
        std::fprintf(stderr, "service_load: ready %d, prompts %d, settled %d, dropped %d, messages %lld, RSS %.1f MB\n",
                     run.ready.value(), run.prompts_sent.load(), run.turns_settled.load(), run.dropped.load(),
                     run.received(), size_of(pid).rss_mb);
      }
    });
    const int connections = settings.clients + settings.chats;
    if (!run.ready.wait_for(connections, Clock::now() + 120s)) fail("not every client was subscribed within 120 s");

    const auto started = Clock::now();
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
    driver_cpu = bench::cpu_seconds(::getpid()) - driver_cpu_start;
    service_cpu = bench::cpu_seconds(pid) - service_cpu_start;
    load_at_end = load_average();
    // The followers' last settled events may still be on their way.
    std::map<std::string, int> turns;
    for (const auto& prompter : prompters) turns[prompter->chat] = prompter->settled_turns.load();
    const auto turns_of = [&](const Follower& follower) {
      int total = 0;
      for (const auto& chat : follower.chats) total += turns[chat];
      return total;
    };
    const auto last_events = Clock::now() + 10s;
    for (auto& follower : followers) {
      if (follower->ended.value() == 0) (void)follower->settled_total.wait_for(turns_of(*follower), last_events);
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
    // How many followers saw every turn of every chat they follow settle.
    for (const auto& follower : followers) {
      bool all = true;
      for (const auto& chat : follower->chats) all &= follower->settled[chat] == turns[chat];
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
  std::printf("service load: %d followers x %d chats each (of %d), %d prompters, %d s of prompting (%.1f s with the last turns), %u cores\n",
              settings.clients, settings.watch, settings.chats, settings.chats, settings.seconds, prompting_seconds,
              std::thread::hardware_concurrency());
  std::printf("clients dropped: %d of %d\n", run.dropped.load(), settings.clients + settings.chats);
  std::printf("prompts sent %d, answered %d, refused %d, turns settled %d\n", run.prompts_sent.load(),
              run.prompts_answered.load(), run.prompts_refused.load(), run.turns_settled.load());
  std::printf("followers that saw every turn of their chats settle: %d of %d\n", complete, settings.clients);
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
  for (const auto& note : run.notes) std::printf("note: %s\n", note.c_str());
  const bool held = run.dropped.load() == 0 && run.prompts_refused.load() == 0 &&
                    run.prompts_answered.load() == run.prompts_sent.load() &&
                    run.turns_settled.load() == run.prompts_sent.load() && complete == settings.clients;
  return held ? 0 : 1;
}
