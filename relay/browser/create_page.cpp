// Making a chat's page: a browser context of its own with one blank page in it, within the limit of
// pages open at once.
#include <algorithm>
#include <tuple>
#include <utility>

#include "base/sync/fatal_lock.hpp"
#include "base/text/utf8.hpp"
#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;

// The page to close for a new one: unwatched before watched, then idle longest.
std::shared_ptr<Page> eviction_candidate(const std::vector<std::shared_ptr<Page>>& pages) {
  // Tuples compare left to right, so having no viewers outweighs any idle time: an unwatched page
  // idle for 5 seconds ranks above a watched one idle for an hour. The idle time decides only
  // within the same group.
  const auto rank = [](const std::shared_ptr<Page>& page) {
    return std::tuple(page->viewers.load() == 0, page->idle_for());
  };
  const auto found =
      std::ranges::max_element(pages, [&](const auto& left, const auto& right) { return rank(left) < rank(right); });
  return found == pages.end() ? nullptr : *found;
}

// The answer is dropped because this is clean-up after a failure that the caller already reports.
asio::awaitable<void> dispose_context(Cdp& cdp, std::string context) {
  nlohmann::json params = {{"browserContextId", std::move(context)}};
  (void)co_await cdp.call("Target.disposeBrowserContext", std::move(params));
}

}  // namespace

std::string eviction_notice() {
  return "At most " + std::to_string(MAX_PAGES) +
         " chats have a browser page at once, so the page of the chat idle longest was closed.";
}

asio::awaitable<std::expected<CreatedPage, BrowserError>> BrowserService::create_page(std::shared_ptr<Chrome> chrome,
                                                                                     std::string chat,
                                                                                     std::string downloads) {
  // Held until the page is attached and recorded. A second call for the same chat waits here and
  // then finds the first call's page below, and two calls for different chats can't both take the
  // last free place.
  auto held = co_await launch_lock_.lock();
  if (auto found = page(chat)) {
    found->touch();
    co_return CreatedPage{.page = std::move(found), .evicted = false};
  }
  bool evicted = false;
  if (open_pages() >= MAX_PAGES) {
    if (auto victim = eviction_candidate(pages())) {
      co_await close_page(std::move(victim));
      evicted = true;
    }
  }
  auto& cdp = *chrome->cdp;
  // The context must outlive this DevTools connection; otherwise the browser would dispose of it,
  // and its page, when the relay disconnects.
  nlohmann::json kept = {{"disposeOnDetach", false}};
  const auto context_answer = co_await cdp.call("Target.createBrowserContext", std::move(kept));
  if (!context_answer) co_return std::unexpected(BrowserError::failed(context_answer.error()));
  const auto context = text_at(*context_answer, "/browserContextId");
  if (context.empty()) co_return std::unexpected(BrowserError::failed("the browser gave no context"));

  nlohmann::json blank = {
      {"url", "about:blank"}, {"browserContextId", context}, {"newWindow", true}, {"width", 1280}, {"height", 800}};
  const auto target_answer = co_await cdp.call("Target.createTarget", std::move(blank));
  const auto target = target_answer ? text_at(*target_answer, "/targetId") : std::string();
  // A refused command and an answer without a target id both end here. The context already exists
  // by now, so it has to be disposed of or it would stay in the browser with no chat owning it.
  if (target.empty()) {
    co_await dispose_context(cdp, context);
    co_return std::unexpected(BrowserError::failed(target_answer ? "the browser gave no page" : target_answer.error()));
  }

  SavedPage saved{.context_id = context,
                  .target_id = target,
                  .preset = Preset::desktop,
                  .downloads = base::text::decode_utf8_lossy(downloads)};
  auto attached = co_await attach_page(chrome, std::move(chat), std::move(saved));
  if (!attached) {
    // Disposing of the context also closes the page inside it, so the target needs no separate
    // clean-up.
    co_await dispose_context(cdp, context);
    co_return std::unexpected(std::move(attached.error()));
  }
  persist();
  announce(**attached, false);
  co_return CreatedPage{.page = std::move(*attached), .evicted = evicted};
}

// Changes the record in memory and doesn't call persist() itself. A chat without a record is left
// without one.
void BrowserService::save_preset(const std::string& chat, Preset preset) {
  const auto held = base::sync::lock_or_abort(saved_lock_);
  if (const auto found = saved_.find(chat); found != saved_.end()) found->second.preset = preset;
}

}  // namespace relay::browser
