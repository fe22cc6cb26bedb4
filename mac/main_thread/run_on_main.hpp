#pragma once
// Runs a piece of work on the main thread for a caller on any thread and hands its value back. On the
// main thread the work runs at once; elsewhere it is posted to the main queue and the caller waits for
// its value, at most `Timings::main_thread_wait` after the last wake-up. A caller that gives up leaves
// the work queued: it still runs, takes effect, and its value is dropped.
//
//   auto panels = main_thread::run_on_main("listing HUD panels", [registry] { return registry->list(); });
//
// The work owns everything it uses (it may run after the caller has returned) and yields only plain
// values. When it yields a std::expected with a MacError, that result is handed back as it is.
#include <concepts>
#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "mac/mac_error.hpp"
#include "mac/main_thread/main_queue.hpp"
#include "mac/main_thread/result_slot.hpp"
#include "mac/timings.hpp"

namespace mac::main_thread {
namespace detail {

template <class R>
struct MainResult {
  using type = std::expected<R, MacError>;
};
template <class T>
struct MainResult<std::expected<T, MacError>> {
  using type = std::expected<T, MacError>;
};

// What travels through the slot: the work's value, or a marker for work without one.
template <class R>
using Carried = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class R, class Work>
Carried<R> perform(Work& work) {
  if constexpr (std::is_void_v<R>) {
    work();
    return {};
  } else {
    return work();
  }
}

template <class R>
typename MainResult<R>::type deliver(Carried<R>&& value) {
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(value);
  }
}

}  // namespace detail

template <class Work>
  requires std::invocable<std::decay_t<Work>&>
auto run_on_main(std::string_view operation, Work&& work, const Timings& timings = {})
    -> typename detail::MainResult<std::invoke_result_t<std::decay_t<Work>&>>::type {
  using R = std::invoke_result_t<std::decay_t<Work>&>;
  const auto queue = main_queue();
  if (queue && queue->on_main_thread()) {
    auto value = detail::perform<R>(work);
    return detail::deliver<R>(std::move(value));
  }
  if (!queue) return std::unexpected(MacError::MainRunLoopNotRunning{operation});

  auto slot = std::make_shared<ResultSlot<detail::Carried<R>>>();
  queue->post([slot, job = std::decay_t<Work>(std::forward<Work>(work))]() mutable {
    slot->put(detail::perform<R>(job));
  });
  auto value = slot->take_waiting(timings.main_thread_wait);
  if (!value) return std::unexpected(MacError::MainRunLoopNotRunning{operation});
  return detail::deliver<R>(std::move(*value));
}

}  // namespace mac::main_thread
