// Loading an address into a chat's page, and folding the tabs a page opens by itself back into it.
#include "base/async/deadline.hpp"
#include "relay/browser/allowed_url.hpp"
#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace asio = boost::asio;

// Success here means that the browser took the command and reported no load error in time. The
// deadline bounds the wait, not the load.
asio::awaitable<std::expected<void, BrowserError>> BrowserService::navigate(std::shared_ptr<Page> page, std::string url) {
  page->touch();
  nlohmann::json params = {{"url", std::move(url)}};
  auto answer = co_await base::async::with_deadline(page->cdp->call("Page.navigate", std::move(params), page->session_id),
                                                    std::chrono::steady_clock::now() + settings_.timings.navigate);
  // Still loading: the page goes on and reports its address when it gets there.
  if (!answer) co_return std::expected<void, BrowserError>{};
  // The outer layer was the deadline; this inner one is the command's own outcome. A load that
  // fails still answers the command, with errorText filled in.
  if (!*answer) co_return std::unexpected(BrowserError::failed(answer->error()));
  const auto error = text_at(**answer, "/errorText");
  // Chromium reports ERR_ABORTED for a navigation that was cancelled, for instance because it
  // turned into a download, so it does not count as a failed load.
  if (!error.empty() && error != "net::ERR_ABORTED") {
    co_return std::unexpected(BrowserError::failed("The page did not load: " + error));
  }
  co_return std::expected<void, BrowserError>{};
}

// The arguments come by value, so the service, browser and page stay alive across the waits.
asio::awaitable<void> BrowserService::redirect_new_tab(std::string target, std::shared_ptr<BrowserService> service,
                                                       std::shared_ptr<Chrome> chrome, std::shared_ptr<Page> page) {
  const auto& timings = service->settings_.timings;
  std::string url;
  // A new tab often shows about:blank before its real address. If the first look finds that and
  // the second an address, the loop ends after two waits.
  for (int look = 0; look < timings.new_tab_looks; ++look) {
    co_await base::async::sleep_for(timings.new_tab_look);
    nlohmann::json params = {{"targetId", target}};
    const auto info = co_await chrome->cdp->call("Target.getTargetInfo", std::move(params));
    url = info ? text_at(*info, "/targetInfo/url") : std::string();
    if (!url.empty() && url != "about:blank") break;
  }
  // Closed before the address is judged, so the tab goes even when its address is refused.
  nlohmann::json params = {{"targetId", target}};
  (void)co_await chrome->cdp->call("Target.closeTarget", std::move(params));
  const auto admitted = allowed_url(url, service->relay_port.load());
  if (admitted) (void)co_await service->navigate(std::move(page), *admitted);
}

}  // namespace relay::browser
