/*
 * Polls the back end's open-request route once per tick and, for each chat id returned, runs the
 * switch script in the main window and brings it forward.
 */
#include "app/desktop/bridge.hpp"

#include <boost/asio/this_coro.hpp>

#include <string>
#include <vector>

#include "app/desktop/backend.hpp"
#include "app/desktop/chat_switch.hpp"
#include "app/desktop/window_events.hpp"
#include "base/async/interval.hpp"

namespace app::desktop::backend {

namespace {

void show_chat(shell::AppHandle& app, const std::string& chat_id) {
  const auto window = app.window(shell::kMainWindow);
  if (!window) return;
  window->eval(chat_switch_script(chat_id));
  bring_forward(*window);
}

}  // namespace

boost::asio::awaitable<void> desktop_bridge(std::weak_ptr<Backend> backend, shell::SharedAppHandle app,
                                            std::chrono::steady_clock::duration period) {
  base::async::Interval interval(co_await boost::asio::this_coro::executor, period);
  while (true) {
    co_await interval.tick();
    auto strong = backend.lock();
    if (!strong) co_return;
    auto ids = co_await strong->call<std::vector<std::string>>("GET", "open-requests");
    // Released before the windows are touched and before the next tick, so this loop's wait
    // doesn't keep the back end alive; the next lock() then finds it gone and ends the loop.
    strong.reset();
    if (!ids) continue;
    for (const auto& id : *ids) show_chat(*app, id);
  }
}

}  // namespace app::desktop::backend
