#include "relay/browser/close_idle.hpp"

#include <boost/asio/this_coro.hpp>

#include <vector>

#include "base/async/interval.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;

// One look: idle pages go, then a browser that has stayed without pages past its limit.
asio::awaitable<void> clean_up(BrowserService& browser, const IdleTimings& timings) {
  const auto chrome = browser.connected();
  if (!chrome) co_return;
  std::vector<std::shared_ptr<Page>> idle;
  for (auto& page : browser.pages()) {
    if (page->viewers.load() == 0 && page->idle_for() >= timings.page_idle) idle.push_back(std::move(page));
  }
  for (auto& page : idle) co_await browser.close_page(std::move(page));
  if (browser.open_pages() != 0) co_return;
  const auto since = browser.mark_empty();
  const auto now = std::chrono::steady_clock::now();
  const auto empty_for = now > since ? now - since : std::chrono::steady_clock::duration::zero();
  if (empty_for < timings.browser_idle) co_return;
  co_await browser.close_browser(chrome, timings.closing);
}

}  // namespace

asio::awaitable<void> close_idle(std::shared_ptr<BrowserService> browser, IdleTimings timings) {
  // Whatever the outcome: without a browser to adopt there is nothing to clean up yet.
  (void)co_await browser->launch(false);
  base::async::Interval ticks(co_await asio::this_coro::executor, timings.period);
  for (;;) {
    co_await ticks.tick();
    co_await clean_up(*browser, timings);
  }
}

}  // namespace relay::browser
