// Giving a page the size of its preset.
#include "relay/browser/viewport.hpp"

#include <algorithm>

#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;

// A phone page narrower than this still gets a 500 pixel window; its own width comes from the
// device metrics override instead.
constexpr std::uint32_t kNarrowestWindow = 500;
// A measured difference above this is not taken for the height of the browser's own bars, and
// nothing is stored.
constexpr std::int64_t kTallestChrome = 399;

}  // namespace

nlohmann::json window_bounds(std::int64_t window, std::uint32_t width, std::uint32_t height, std::uint64_t extra) {
  return {{"windowId", window},
          {"bounds", {{"width", std::max(width, kNarrowestWindow)}, {"height", height + extra}, {"windowState", "normal"}}}};
}

// Both pointers are taken by value, so the browser and the page outlive each wait in here.
asio::awaitable<void> BrowserService::apply_viewport(std::shared_ptr<Chrome> chrome, std::shared_ptr<Page> page,
                                                     Preset preset) {
  auto& cdp = *chrome->cdp;
  const auto size = preset_size(preset);
  const bool mobile = size.mobile();
  nlohmann::json target = {{"targetId", page->target_id}};
  const auto window_answer = co_await cdp.call("Browser.getWindowForTarget", std::move(target));
  const auto window = window_answer ? integer_at(*window_answer, "/windowId") : std::nullopt;
  // An override left by a phone preset would make window.innerHeight report the emulated height,
  // so it is cleared before the window is sized and measured.
  if (!mobile) (void)co_await cdp.call("Emulation.clearDeviceMetricsOverride", nlohmann::json::object(), page->session_id);
  if (window) {
    const auto known = chrome->chrome_height();
    (void)co_await cdp.call("Browser.setWindowBounds", window_bounds(*window, size.width, size.height, known.value_or(0)));
    // With no height known the window was sized with 0 extra, so the page is short by the height
    // of the bars. A phone preset does not measure, since an earlier override may still be in
    // force.
    if (!known && !mobile) {
      nlohmann::json measure = {{"expression", "window.innerHeight"}, {"returnByValue", true}};
      const auto inner = co_await cdp.call("Runtime.evaluate", std::move(measure), page->session_id);
      const auto inner_height = inner ? integer_at(*inner, "/result/value") : std::nullopt;
      if (inner_height) {
        // For a wanted height of 800 and an inner height of 713 this is 87, which is stored, and
        // the window is set again at 887.
        const std::int64_t difference = static_cast<std::int64_t>(size.height) - *inner_height;
        if (difference == 0) {
          // Zero is stored too, so a browser without bars counts as measured.
          chrome->set_chrome_height(0);
        } else if (difference >= 1 && difference <= kTallestChrome) {
          chrome->set_chrome_height(static_cast<std::uint64_t>(difference));
          (void)co_await cdp.call("Browser.setWindowBounds",
                                  window_bounds(*window, size.width, size.height, static_cast<std::uint64_t>(difference)));
        }
      }
    }
  }
  if (mobile) {
    nlohmann::json phone = {{"width", size.width}, {"height", size.height}, {"deviceScaleFactor", 2}, {"mobile", true}};
    (void)co_await cdp.call("Emulation.setDeviceMetricsOverride", std::move(phone), page->session_id);
  }
  // The lambda answers whether it changed anything: false when size and preset already match.
  page->meta_watch.modify_if([&](Meta& meta) {
    if (meta.width == size.width && meta.height == size.height && meta.preset == preset) return false;
    meta.width = size.width;
    meta.height = size.height;
    meta.preset = preset;
    return true;
  });
}

}  // namespace relay::browser
