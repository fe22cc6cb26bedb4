#include "relay/browser/service.hpp"

#include <system_error>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/fs/read_file.hpp"
#include "base/log.hpp"
#include "store/atomic.hpp"
#include "store/damaged.hpp"

namespace relay::browser {

namespace asio = boost::asio;

std::shared_ptr<BrowserService> BrowserService::create(std::filesystem::path folder, std::uint16_t relay_port,
                                                       Announcer announcer, Settings settings) {
  return std::make_shared<BrowserService>(std::move(folder), relay_port, std::move(announcer), std::move(settings));
}

BrowserService::BrowserService(std::filesystem::path folder, std::uint16_t port, Announcer announcer,
                               Settings settings)
    : relay_port(port), folder_(std::move(folder)), announcer_(std::move(announcer)), settings_(std::move(settings)) {}

std::optional<std::filesystem::path> BrowserService::find_browser() const {
  return settings_.search ? browser::find_browser(*settings_.search) : browser::find_browser();
}

std::shared_ptr<Chrome> BrowserService::connected() const {
  auto chrome = *chrome_.lock();
  if (!chrome || chrome->cdp->closed() || chrome->exited()) return nullptr;
  return chrome;
}

std::size_t BrowserService::open_pages() const {
  return pages_.lock()->size();
}

std::vector<std::shared_ptr<Page>> BrowserService::pages() const {
  std::vector<std::shared_ptr<Page>> all;
  const auto pages = pages_.lock();
  for (const auto& [chat, page] : *pages) all.push_back(page);
  return all;
}

std::shared_ptr<Page> BrowserService::page(const std::string& chat) const {
  const auto pages = pages_.lock();
  const auto found = pages->find(chat);
  return found == pages->end() ? nullptr : found->second;
}

std::shared_ptr<Page> BrowserService::session_page(std::string_view session) const {
  const auto pages = pages_.lock();
  for (const auto& [chat, page] : *pages) {
    if (page->session_id == session) return page;
  }
  return nullptr;
}

std::shared_ptr<Page> BrowserService::target_page(std::string_view target) const {
  const auto pages = pages_.lock();
  for (const auto& [chat, page] : *pages) {
    if (page->target_id == target) return page;
  }
  return nullptr;
}

std::shared_ptr<Page> BrowserService::find_context_page(std::string_view context, std::string_view target) const {
  const auto pages = pages_.lock();
  for (const auto& [chat, page] : *pages) {
    if (page->context_id == context && page->target_id != target) return page;
  }
  return nullptr;
}

std::optional<std::chrono::steady_clock::time_point> BrowserService::empty_since() const {
  return *empty_since_.lock();
}

std::chrono::steady_clock::time_point BrowserService::mark_empty() {
  const auto empty_since = empty_since_.lock();
  if (!*empty_since) *empty_since = std::chrono::steady_clock::now();
  return **empty_since;
}

void BrowserService::register_page(const std::shared_ptr<Page>& page, const SavedPage& saved) {
  const auto replaced = std::exchange((*pages_.lock())[page->chat], page);
  // A page that is no longer in the map would keep its viewers watching a page nobody drives.
  if (replaced && replaced != page) replaced->closed.set(true);
  (*saved_.lock())[page->chat] = saved;
  empty_since_.lock()->reset();
}

void BrowserService::forget(const std::shared_ptr<Page>& page) {
  bool now_empty = false;
  {
    const auto pages = pages_.lock();
    const auto found = pages->find(page->chat);
    if (found == pages->end() || found->second != page) return;
    pages->erase(found);
    now_empty = pages->empty();
  }
  saved_.lock()->erase(page->chat);
  if (now_empty) *empty_since_.lock() = std::chrono::steady_clock::now();
  page->closed.set(true);
  persist();
  announce_gone(*page);
}

void BrowserService::page_gone(const std::shared_ptr<Page>& page) {
  forget(page);
  auto dispose = [](std::shared_ptr<Cdp> cdp, std::string context) -> asio::awaitable<void> {
    nlohmann::json params = {{"browserContextId", std::move(context)}};
    (void)co_await cdp->call("Target.disposeBrowserContext", std::move(params));
  };
  base::async::spawn(page->executor(), dispose(page->cdp, page->context_id)).detach();
}

asio::awaitable<void> BrowserService::close_page(std::shared_ptr<Page> page) {
  forget(page);
  nlohmann::json params = {{"browserContextId", page->context_id}};
  (void)co_await page->cdp->call("Target.disposeBrowserContext", std::move(params));
}

void BrowserService::browser_gone(const std::shared_ptr<Chrome>& chrome) {
  {
    const auto current = chrome_.lock();
    if (!*current || *current != chrome) return;
    current->reset();
  }
  const auto gone = std::exchange(*pages_.lock(), {});
  saved_.lock()->clear();
  empty_since_.lock()->reset();
  for (const auto& [chat, page] : gone) {
    page->closed.set(true);
    announce_gone(*page);
  }
}

asio::awaitable<void> BrowserService::close_browser(std::shared_ptr<Chrome> chrome, ClosingTimings timings) {
  (void)co_await chrome->cdp->call("Browser.close", nlohmann::json::object(), std::nullopt, timings.answer);
  for (int check = 0; check < timings.checks && !chrome->cdp->closed() && !chrome->exited(); ++check)
    co_await base::async::sleep_for(timings.pause);
  if (!chrome->cdp->closed()) chrome->terminate();
  browser_gone(chrome);
  std::error_code ignored;
  std::filesystem::remove(folder_ / "state.json", ignored);
}

void BrowserService::persist() {
  const auto chrome = *chrome_.lock();
  if (!chrome) return;
  std::lock_guard whole(persist_lock_);
  Saved saved;
  saved.pid = chrome->pid > 0 ? static_cast<std::uint32_t>(chrome->pid) : 0;
  saved.pages = *saved_.lock();
  if (auto written = store::atomic::write_atomic(folder_ / "state.json", write_saved(saved), ".state-", ".json",
                                                 "write browser state");
      !written) {
    base::log::get("relay::browser")->warn("{}", written.error().message());
  }
}

Saved BrowserService::read_saved() const {
  const auto path = folder_ / "state.json";
  const auto bytes = base::fs::read_file(path);
  if (!bytes) return {};
  auto reading = browser::read_saved(*bytes);
  if (!reading.intact()) {
    const auto log = base::log::get("relay::browser");
    for (const auto& problem : reading.problems) log->warn("state.json: {}", problem);
    if (auto aside = store::damaged::set_aside(path, std::chrono::system_clock::now()); !aside)
      log->warn("{}", aside.error().message());
  }
  return std::move(reading.saved);
}

void BrowserService::announce(const Page& page, bool open) const {
  if (!announcer_) return;
  const auto meta = page.meta();
  announcer_(page.chat, {{"page", meta.page_json()}, {"viewport", meta.viewport_json()}, {"open", open}});
}

void BrowserService::announce_gone(const Page& page) const {
  if (!announcer_) return;
  announcer_(page.chat, {{"page", nullptr}, {"viewport", page.meta().viewport_json()}, {"open", false}});
}

nlohmann::json BrowserService::status(const std::string& chat) const {
  const bool installed = find_browser().has_value();
  const auto chrome = connected();
  const auto own = page(chat);
  nlohmann::json answer = {
      {"available", installed || chrome != nullptr},
      {"browser", chrome ? nlohmann::json(chrome->product) : nlohmann::json(nullptr)},
      {"running", chrome != nullptr},
      {"page", own ? own->meta().page_json() : nlohmann::json(nullptr)},
      {"viewport", own ? own->meta().viewport_json() : Meta{}.viewport_json()},
      {"limit", MAX_PAGES},
      {"open", open_pages()},
  };
  if (!installed && !chrome) {
    answer["reason"] = "No Chrome, Chromium, Edge or Brave was found on this Mac. Install Google Chrome to use the browser.";
  }
  return answer;
}

void BrowserService::set_meta_field(Page& page, const std::function<bool(Meta&)>& change) const {
  if (page.meta_watch.modify_if(change)) announce(page, false);
}

void BrowserService::set_url(Page& page, std::string url) const {
  set_meta_field(page, [&](Meta& meta) { return std::exchange(meta.url, url) != url; });
}

void BrowserService::set_title(Page& page, std::string title) const {
  set_meta_field(page, [&](Meta& meta) { return std::exchange(meta.title, title) != title; });
}

void BrowserService::set_loading(Page& page, bool loading) const {
  set_meta_field(page, [&](Meta& meta) { return std::exchange(meta.loading, loading) != loading; });
}

}  // namespace relay::browser
