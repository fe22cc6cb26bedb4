// The page's pictures: the DevTools screencast while the page has viewers, and the nudge that makes sure
// a viewer gets a current picture when the screencast stays silent.
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/text/base64.hpp"
#include "relay/browser/page.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;

// Nothing more to do: a frame came since the nudge, or nobody watches.
bool settled(const Page& page, std::uint64_t frames_at_nudge) {
  return page.frame_count.load() != frames_at_nudge || page.viewers.load() == 0;
}

asio::awaitable<void> nudge_task(std::shared_ptr<Page> page, std::uint64_t frames_at_nudge,
                                 std::chrono::milliseconds wait) {
  co_await base::async::sleep_for(wait);
  page->nudging.store(false);
  if (settled(*page, frames_at_nudge)) co_return;
  page->restart_screencast();
  co_await base::async::sleep_for(wait);
  if (settled(*page, frames_at_nudge)) co_return;
  nlohmann::json jpeg = {{"format", "jpeg"}, {"quality", 70}, {"optimizeForSpeed", true}};
  auto shot = co_await page->cdp->call("Page.captureScreenshot", std::move(jpeg), page->session_id);
  if (!shot || !shot->is_object()) co_return;
  const auto data = shot->find("data");
  if (data == shot->end() || !data->is_string()) co_return;
  auto bytes = base::base64::decode(data->get_ref<const std::string&>());
  if (!bytes) co_return;
  // A screencast frame that came while the screenshot was taken is newer.
  if (page->frame_count.load() == frames_at_nudge)
    page->frames.set(std::make_shared<const std::string>(std::move(*bytes)));
}

}  // namespace

void Page::start_screencast() const {
  cdp->send("Page.startScreencast", {{"format", "jpeg"}, {"quality", 70}, {"everyNthFrame", 1}}, session_id);
}

void Page::stop_screencast() const { cdp->send("Page.stopScreencast", nlohmann::json::object(), session_id); }

void Page::restart_screencast() const {
  if (viewers.load() == 0) return;
  stop_screencast();
  start_screencast();
}

void Page::nudge() {
  if (viewers.load() == 0) return;
  if (nudging.exchange(true)) return;
  base::async::spawn(executor_, nudge_task(shared_from_this(), frame_count.load(), nudge_wait_)).detach();
}

}  // namespace relay::browser
