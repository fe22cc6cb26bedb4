/*
 * Keeps the connected browser, the chats' pages, their saved entries and the time since which
 * there has been no page, each under its own lock. A page enters through register_page and leaves
 * through forget, or together with all others through browser_gone. State is changed or copied
 * under a lock, while closing pages, announcing and writing the file follow once that lock is
 * released. state.json is written from the saved entries, so these have to change before persist
 * is called.
 */
#include "relay/browser/service.hpp"

#include <system_error>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/fs/read_file.hpp"
#include "base/log.hpp"
#include "base/sync/fatal_lock.hpp"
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
  // The qualification is needed: inside this method the plain name would find the member itself,
  // not the namespace's function.
  return settings_.search ? browser::find_browser(*settings_.search) : browser::find_browser();
}

std::shared_ptr<Chrome> BrowserService::connected() const {
  const auto held = base::sync::lock_or_abort(chrome_lock_);
  // A dead browser is only hidden from the caller here; chrome_ stays set until browser_gone
  // clears it.
  if (!chrome_ || chrome_->cdp->closed() || chrome_->exited()) return nullptr;
  return chrome_;
}

std::size_t BrowserService::open_pages() const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  return pages_.size();
}

std::vector<std::shared_ptr<Page>> BrowserService::pages() const {
  std::vector<std::shared_ptr<Page>> all;
  const auto held = base::sync::lock_or_abort(pages_lock_);
  // Copies the pointers, so that callers can loop over the pages, and even forget some, without
  // holding the lock.
  for (const auto& [chat, page] : pages_) all.push_back(page);
  return all;
}

std::shared_ptr<Page> BrowserService::page(const std::string& chat) const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  const auto found = pages_.find(chat);
  return found == pages_.end() ? nullptr : found->second;
}

std::shared_ptr<Page> BrowserService::session_page(std::string_view session) const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  for (const auto& [chat, page] : pages_) {
    if (page->session_id == session) return page;
  }
  return nullptr;
}

std::shared_ptr<Page> BrowserService::target_page(std::string_view target) const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  for (const auto& [chat, page] : pages_) {
    if (page->target_id == target) return page;
  }
  return nullptr;
}

std::shared_ptr<Page> BrowserService::find_context_page(std::string_view context, std::string_view target) const {
  const auto held = base::sync::lock_or_abort(pages_lock_);
  for (const auto& [chat, page] : pages_) {
    // With a page in context C1 at target T1, asking for C1 and T2 gives that page, while C1 and
    // T1 gives null: a page is not a stranger in its own context.
    if (page->context_id == context && page->target_id != target) return page;
  }
  return nullptr;
}

std::optional<std::chrono::steady_clock::time_point> BrowserService::empty_since() const {
  const auto held = base::sync::lock_or_abort(empty_since_lock_);
  return empty_since_;
}

std::chrono::steady_clock::time_point BrowserService::mark_empty() {
  const auto held = base::sync::lock_or_abort(empty_since_lock_);
  // Only the first call sets the time; later calls return it unchanged, so repeated checks do not
  // restart the count.
  if (!empty_since_) empty_since_ = std::chrono::steady_clock::now();
  return *empty_since_;
}

// Puts the page in its chat's slot and records what is to be saved for it. It neither writes
// state.json nor announces, so both are left to the caller.
void BrowserService::register_page(const std::shared_ptr<Page>& page, const SavedPage& saved) {
  std::shared_ptr<Page> replaced;
  {
    const auto held = base::sync::lock_or_abort(pages_lock_);
    auto& slot = pages_[page->chat];
    replaced = std::exchange(slot, page);
  }
  // A page that is no longer in the map would keep its viewers watching a page nobody drives.
  if (replaced && replaced != page) replaced->closed.set(true);
  {
    const auto held = base::sync::lock_or_abort(saved_lock_);
    saved_[page->chat] = saved;
  }
  const auto held = base::sync::lock_or_abort(empty_since_lock_);
  // There is a page again, so an earlier empty time no longer counts.
  empty_since_.reset();
}

void BrowserService::forget(const std::shared_ptr<Page>& page) {
  bool now_empty = false;
  {
    const auto held = base::sync::lock_or_abort(pages_lock_);
    const auto found = pages_.find(page->chat);
    // Compares the page itself, not just the chat: a late call for a replaced page must not remove
    // its successor. A second call for the same page also ends here, so it is announced gone once.
    if (found == pages_.end() || found->second != page) return;
    pages_.erase(found);
    now_empty = pages_.empty();
  }
  {
    const auto held = base::sync::lock_or_abort(saved_lock_);
    saved_.erase(page->chat);
  }
  if (now_empty) {
    const auto held = base::sync::lock_or_abort(empty_since_lock_);
    empty_since_ = std::chrono::steady_clock::now();
  }
  page->closed.set(true);
  // Comes after the saved entry is erased, otherwise the file would still list the page.
  persist();
  announce_gone(*page);
}

void BrowserService::page_gone(const std::shared_ptr<Page>& page) {
  forget(page);
  // Captures nothing and takes its arguments by value: the lambda is destroyed when page_gone
  // returns, while the coroutine may still be running and can rely only on its own parameters.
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
    const auto held = base::sync::lock_or_abort(chrome_lock_);
    // Lets a late notice about an earlier browser leave the current one alone, and makes a second
    // call for the same browser do nothing.
    if (!chrome_ || chrome_ != chrome) return;
    chrome_.reset();
  }
  std::map<std::string, std::shared_ptr<Page>> gone;
  {
    const auto held = base::sync::lock_or_abort(pages_lock_);
    // Empties the map in one step, so the pages can be closed and announced below without the
    // lock.
    gone.swap(pages_);
  }
  {
    const auto held = base::sync::lock_or_abort(saved_lock_);
    saved_.clear();
  }
  {
    const auto held = base::sync::lock_or_abort(empty_since_lock_);
    empty_since_.reset();
  }
  for (const auto& [chat, page] : gone) {
    page->closed.set(true);
    announce_gone(*page);
  }
}

asio::awaitable<void> BrowserService::close_browser(std::shared_ptr<Chrome> chrome, ClosingTimings timings) {
  (void)co_await chrome->cdp->call("Browser.close", nlohmann::json::object(), std::nullopt, timings.answer);
  // Waits for either sign of the end, connection or process, at most checks times pause: 20 checks
  // of 100 ms would give about two seconds.
  for (int check = 0; check < timings.checks && !chrome->cdp->closed() && !chrome->exited(); ++check)
    co_await base::async::sleep_for(timings.pause);
  if (!chrome->cdp->closed()) chrome->terminate();
  // Goes before the deletion: once no browser is connected, a persist that starts later returns
  // early and cannot bring the file back.
  browser_gone(chrome);
  std::error_code ignored;
  // The error code overload does not throw on a failed deletion, and a file that is already
  // missing is no error.
  std::filesystem::remove(folder_ / "state.json", ignored);
}

void BrowserService::persist() {
  const auto chrome = [&] {
    const auto held = base::sync::lock_or_abort(chrome_lock_);
    return chrome_;
  }();
  if (!chrome) return;
  // Has to be taken before saved_ is copied, as the copy and the write must form one unit.
  std::lock_guard whole(persist_lock_);
  Saved saved;
  // Zero stands for no known process; a plain cast would turn -1 into 4294967295.
  saved.pid = chrome->pid > 0 ? static_cast<std::uint32_t>(chrome->pid) : 0;
  {
    const auto held = base::sync::lock_or_abort(saved_lock_);
    // Copied, so that the disk write does not hold up threads that need saved_lock_.
    saved.pages = saved_;
  }
  if (auto written = store::atomic::write_atomic(folder_ / "state.json", write_saved(saved), ".state-", ".json",
                                                 "write browser state");
      !written) {
    base::log::get("relay::browser")->warn("{}", written.error().message());
  }
}

Saved BrowserService::read_saved() const {
  const auto path = folder_ / "state.json";
  const auto bytes = base::fs::read_file(path);
  // An unreadable or missing file counts as nothing saved, without a warning.
  if (!bytes) return {};
  auto reading = browser::read_saved(*bytes);
  if (!reading.intact()) {
    const auto log = base::log::get("relay::browser");
    for (const auto& problem : reading.problems) log->warn("state.json: {}", problem);
    // A failure to set the file aside is only logged; the readable part is still returned.
    if (auto aside = store::damaged::set_aside(path, std::chrono::system_clock::now()); !aside)
      log->warn("{}", aside.error().message());
  }
  // A member of a local is not moved implicitly on return, so without the move the whole map would
  // be copied.
  return std::move(reading.saved);
}

void BrowserService::announce(const Page& page, bool open) const {
  if (!announcer_) return;
  // One copy of the meta serves both parts, so page and viewport describe the same moment.
  const auto meta = page.meta();
  announcer_(page.chat, {{"page", meta.page_json()}, {"viewport", meta.viewport_json()}, {"open", open}});
}

void BrowserService::announce_gone(const Page& page) const {
  if (!announcer_) return;
  // A null page tells the receiver that the chat has none, while the viewport is still sent.
  announcer_(page.chat, {{"page", nullptr}, {"viewport", page.meta().viewport_json()}, {"open", false}});
}

nlohmann::json BrowserService::status(const std::string& chat) const {
  const bool installed = find_browser().has_value();
  // Asked once, so that available, browser and running cannot contradict each other within one
  // answer. A running browser counts as available even when the search finds no installed one.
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
  // The change reports whether it altered the meta; when it did not, no announcement goes out.
  if (page.meta_watch.modify_if(change)) announce(page, false);
}

void BrowserService::set_url(Page& page, std::string url) const {
  // The exchange stores the new value and returns the old one for the comparison: "a" to "b" gives
  // true, "b" again gives false. The new value is copied in, not moved, because the comparison
  // still reads it.
  set_meta_field(page, [&](Meta& meta) { return std::exchange(meta.url, url) != url; });
}

void BrowserService::set_title(Page& page, std::string title) const {
  set_meta_field(page, [&](Meta& meta) { return std::exchange(meta.title, title) != title; });
}

void BrowserService::set_loading(Page& page, bool loading) const {
  set_meta_field(page, [&](Meta& meta) { return std::exchange(meta.loading, loading) != loading; });
}

}  // namespace relay::browser
