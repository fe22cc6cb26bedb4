#pragma once
// The test process's main thread, which runs GLib's default main context for the whole run (suite.hpp)
// while the tests run on another thread. Applications run on it as jobs whose own loop nests in its
// loop, so jobs still run while one runs.
#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

namespace test_support::mac::gui {

void post_to_gui(std::function<void()> job);

// Runs the job on the GUI thread and waits for its value.
template <class F>
auto on_gui(F job) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  post_to_gui([done, job = std::move(job)]() mutable {
    if constexpr (std::is_void_v<R>) {
      job();
      done->set_value();
    } else {
      done->set_value(job());
    }
  });
  return result.get();
}

}  // namespace test_support::mac::gui
