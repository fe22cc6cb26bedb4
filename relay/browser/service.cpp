#include "relay/browser/service.hpp"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/sync/fatal_lock.hpp"
#include "store/atomic.hpp"

namespace relay::browser {

namespace {

constexpr std::chrono::seconds kCloseContextTimeout{3};

}  // namespace

std::shared_ptr<BrowserService> BrowserService::create(std::filesystem::path folder, std::uint16_t relay_port,
                                                       ChangeCallback on_change) {
  return std::make_shared<BrowserService>(std::move(folder), relay_port, std::move(on_change));
}

BrowserService::BrowserService(std::filesystem::path folder, std::uint16_t port, ChangeCallback on_change)
    : relay_port(port), folder_(std::move(folder)), on_change_(std::move(on_change)) {}

void BrowserService::changed(const std::string& session_id, nlohmann::json event) const {
  if (on_change_) on_change_(session_id, std::move(event));
}

void BrowserService::launched(std::shared_ptr<Chrome> chrome) {
  const auto held = base::sync::lock_or_abort(chrome_lock_);
  chrome_ = std::move(chrome);
}

void BrowserService::page_opened(const std::string& session_id, SavedPage page) {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  pages_[session_id] = std::move(page);
}

std::optional<SavedPage> BrowserService::page(const std::string& session_id) const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  const auto found = pages_.find(session_id);
  if (found == pages_.end()) return std::nullopt;
  return found->second;
}

boost::asio::awaitable<void> BrowserService::close_page(const std::string& session_id, SavedPage page) {
  {
    const auto held = base::sync::lock_or_abort(pages_lock_);
    // A page opened again meanwhile is another page, and stays.
    const auto found = pages_.find(session_id);
    if (found != pages_.end() && found->second.context_id == page.context_id) pages_.erase(found);
  }
  const auto chrome = connected();
  if (!chrome || !chrome->cdp || page.context_id.empty()) co_return;
  nlohmann::json params{{"browserContextId", page.context_id}};
  (void)co_await chrome->cdp->send("Target.disposeBrowserContext", std::move(params), kCloseContextTimeout);
}

std::shared_ptr<Chrome> BrowserService::connected() const {
  const auto held = base::sync::lock_or_abort(chrome_lock_);
  if (!chrome_ || chrome_->exited()) return nullptr;
  return chrome_;
}

std::size_t BrowserService::open_pages() const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  return pages_.size();
}

void BrowserService::persist() const {
  std::int32_t pid = 0;
  if (const auto chrome = connected()) pid = chrome->pid;
  auto pages = nlohmann::json::object();
  {
    const auto held = base::sync::lock_or_abort(pages_lock_);
    for (const auto& [session_id, page] : pages_) {
      pages[session_id] = {{"contextId", page.context_id},
                           {"targetId", page.target_id},
                           {"preset", preset_name(page.preset)},
                           {"downloads", page.downloads}};
    }
  }
  const nlohmann::json saved = {{"pid", pid}, {"pages", std::move(pages)}};
  (void)store::atomic::write_atomic(folder_ / "state.json", saved.dump(), ".state-", ".json", "write browser state");
}

void BrowserService::browser_gone(const std::shared_ptr<Chrome>& chrome) {
  {
    const auto held = base::sync::lock_or_abort(chrome_lock_);
    if (chrome_ != chrome) return;
    chrome_.reset();
  }
  const auto held = base::sync::lock_or_abort(pages_lock_);
  pages_.clear();
}

}  // namespace relay::browser
