#include <jemalloc/jemalloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/async/blocking.hpp"
#include "base/async/interval.hpp"
#include "base/log.hpp"
#include "relay/server/background_tasks.hpp"
#include "relay/server/give_back_mapped_pages.hpp"

// Present when the executable links jemalloc, as every build but the sanitizer one does: there the
// sanitizer's own allocator keeps what it likes and nothing is asked back.
#pragma weak mallctl

namespace relay::server {

namespace {

// Less than this freed is not worth a pass over the arenas.
constexpr std::size_t kWorthReturning = 4 * 1024 * 1024;

struct Usage {
  std::size_t in_use = 0;  // the bytes the program holds
  std::size_t dirty = 0;   // the bytes of freed pages the arenas still keep
};

// As of now: the statistics are a snapshot that a new epoch refreshes.
Usage usage() {
  std::uint64_t epoch = 1;
  std::size_t length = sizeof(epoch);
  if (mallctl("epoch", &epoch, &length, &epoch, length) != 0) return {};
  auto read = [](const char* name) {
    std::size_t value = 0;
    std::size_t size = sizeof(value);
    return mallctl(name, &value, &size, nullptr, 0) == 0 ? value : 0;
  };
  const auto dirty_pages = "stats.arenas." + std::to_string(MALLCTL_ARENAS_ALL) + ".pdirty";
  return {.in_use = read("stats.allocated"), .dirty = read(dirty_pages.c_str()) * read("arenas.page")};
}

// Every arena's free pages back to the system now. Between bursts they would go only as later
// allocations tick the arenas' decay along, which an idle service hardly makes. The code and read-only
// data that the burst ran go too: what the service runs next comes back.
void give_back_free_pages() {
  const auto every_arena = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
  (void)mallctl(every_arena.c_str(), nullptr, nullptr, nullptr, 0);
  if (const auto released = give_back_mapped_pages(); !released) {
    base::log::get("pelorin_relay::server")->debug("cannot give back mapped pages: {}", released.error());
  }
}

}  // namespace

boost::asio::awaitable<void> return_free_memory(std::chrono::milliseconds period) {
  if (mallctl == nullptr) co_return;
  base::async::Interval ticks(co_await boost::asio::this_coro::executor, period);
  std::size_t highest = 0;  // the bytes in use, the most seen since the last pass
  std::size_t last = 0;     // the bytes in use at the last tick
  for (;;) {
    co_await ticks.tick();
    const auto now = usage();
    highest = std::max(highest, now.in_use);
    // A burst that came and went between two ticks (a few large uploads) leaves only its freed pages;
    // while the bytes in use still grow, the service is in a burst, and its freed pages are reused.
    const bool burst_left_pages = now.dirty >= kWorthReturning && now.in_use <= last;
    last = now.in_use;
    if (highest - now.in_use < kWorthReturning && !burst_left_pages) continue;
    (void)co_await base::async::run_blocking(give_back_free_pages);
    highest = now.in_use;
  }
}

}  // namespace relay::server
