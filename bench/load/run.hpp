#pragma once
// What the run's threads share: counters they can wait on, the client threads (lanes) with their
// tallies, and the run's settings, chats and outcome.
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/settings.hpp"

namespace bench::load {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
  std::atomic<int> turns_ended{0};
  // When the first prompter stopped prompting: until then every chat was prompted.
  std::atomic<Clock::time_point> prompting_ended{Clock::time_point::max()};
  std::mutex notes_lock;
  std::vector<std::string> notes;  // why clients ended early, and refusals (first few)

  void note(std::string text) {
    const std::lock_guard held(notes_lock);
    if (notes.size() < 10) notes.push_back(std::move(text));
  }

  void stopped_prompting() {
    const auto now = Clock::now();
    auto ended = prompting_ended.load();
    while (now < ended && !prompting_ended.compare_exchange_weak(ended, now)) {
    }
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

}  // namespace bench::load
