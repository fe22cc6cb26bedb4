/*
 * Carries out one browser operation on the caller's chat. `run_action` checks the op and hands it
 * to a coroutine: ensure, open and navigate make the chat's page if it has none, resolve and close
 * do without one, and the others need a page that is already there. Refusals and browser failures
 * come back as `ApiError` values, and the actions that leave a page open end by describing it with
 * `answer`. Navigate and the history steps subscribe to the page's meta before they start and then
 * wait briefly for its address to change.
 */
#include "relay/routes/browser/actions.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/json/members.hpp"
#include "relay/browser/service.hpp"
#include "relay/routes/browser/error.hpp"

namespace relay::routes::browser {

namespace {

namespace asio = boost::asio;
using ::relay::browser::BrowserService;
using ::relay::browser::Meta;
using ::relay::browser::Page;
using Answer = std::expected<nlohmann::json, ApiError>;

// Keep in step with the branches of `run_action`: its last line runs viewport for whatever is
// left, so a word added here alone would be treated as a viewport change.
constexpr std::array kOps{"ensure", "open", "resolve", "navigate", "back", "forward", "reload", "viewport", "close"};

// The chat's page, found or made, with the notice of a page closed to make room.
struct Ensured {
  std::shared_ptr<Page> page;
  bool evicted = false;
};

// Launches first and looks the page up afterwards, since the chat's page may come or go while the
// launch is awaited. A page found is reused and reports no eviction; only making one can close
// another.
asio::awaitable<std::expected<Ensured, ApiError>> ensure_page(const Parts& parts, const std::string& chat) {
  auto downloads = downloads_folder(parts, chat);
  auto chrome = co_await parts.browser->launch(true);
  if (!chrome) co_return std::unexpected(api_error(std::move(chrome).error()));
  if (auto page = parts.browser->page(chat)) {
    page->touch();
    page->nudge();
    co_return Ensured{.page = std::move(page), .evicted = false};
  }
  auto created = co_await parts.browser->create_page(std::move(*chrome), chat, downloads.string());
  if (!created) co_return std::unexpected(api_error(std::move(created).error()));
  co_return Ensured{.page = std::move(created->page), .evicted = created->evicted};
}

// ensure, open and navigate.
asio::awaitable<Answer> open_action(const Parts& parts, const BrowserCaller& caller, const nlohmann::json& body,
                                    std::string_view op) {
  // Settled before the browser is launched, so a refused address costs neither a launch nor a
  // page. This holds for ensure too, which does not use the address. `*wanted` is the optional,
  // `**wanted` the text in it.
  auto wanted = target(parts, caller.chat, body);
  if (!wanted) co_return std::unexpected(std::move(wanted).error());
  if (op == "navigate" && !*wanted) co_return std::unexpected(ApiError::bad_request("navigate needs a url or a path"));
  auto ensured = co_await ensure_page(parts, caller.chat);
  if (!ensured) co_return std::unexpected(std::move(ensured).error());
  const auto& page = ensured->page;
  if (op == "navigate") {
    // Subscribed before the navigation starts, so that a change made while it runs is not lost to
    // the receiver. The address to compare with is read after the browser has answered.
    auto receiver = page->meta_watch.subscribe();
    auto loaded = co_await parts.browser->navigate(page, **wanted);
    if (!loaded) co_return std::unexpected(api_error(std::move(loaded).error()));
    // If the address does not change any more, the wait runs to its limit, 400 ms by default, and
    // the answer goes out as usual.
    co_await await_url_change(std::move(receiver), page->meta().url);
  }
  if (op == "open") parts.browser->announce(*page, true);
  auto out = answer(parts, caller, *page);
  if (ensured->evicted) out["notice"] = ::relay::browser::eviction_notice();
  // The address is only handed back; nothing in this branch loads it. Navigate, by contrast, has
  // loaded it by now and returns no such member.
  if (op == "open" && *wanted) out["navigate"] = **wanted;
  co_return out;
}

// Neither launches the browser nor looks for a page: it only turns the url or path into the
// address that would be opened.
asio::awaitable<Answer> resolve_action(const Parts& parts, const BrowserCaller& caller, const nlohmann::json& body) {
  auto wanted = target(parts, caller.chat, body);
  if (!wanted) co_return std::unexpected(std::move(wanted).error());
  if (!*wanted) co_return std::unexpected(ApiError::bad_request("resolve needs a url or a path"));
  co_return nlohmann::json{{"navigate", **wanted}};
}

// back and forward: one entry of the page's history.
asio::awaitable<Answer> history_action(const Parts& parts, const BrowserCaller& caller, std::shared_ptr<Page> page,
                                       ::relay::browser::HistoryStep step) {
  // Taken before the step for the same reason as in `open_action`.
  auto receiver = page->meta_watch.subscribe();
  auto moved = co_await page->step_history(step);
  if (!moved) co_return std::unexpected(api_error(std::move(moved).error()));
  co_await await_url_change(std::move(receiver), page->meta().url);
  co_return answer(parts, caller, *page);
}

// Reloading keeps the address, so there is no change to wait for.
asio::awaitable<Answer> reload_action(const Parts& parts, const BrowserCaller& caller, std::shared_ptr<Page> page) {
  if (auto reloaded = co_await page->reload(); !reloaded) co_return std::unexpected(api_error(std::move(reloaded).error()));
  co_return answer(parts, caller, *page);
}

asio::awaitable<Answer> viewport_action(const Parts& parts, const BrowserCaller& caller, std::shared_ptr<Page> page,
                                        const nlohmann::json& body) {
  const auto* word = base::json::text_member(body, "preset");
  // A missing preset, or one that is not text, reaches `parse_preset` as none; if that yields no
  // preset the caller gets 400.
  auto preset = preset_required(::relay::browser::parse_preset(word ? std::optional<std::string_view>(*word) : std::nullopt));
  if (!preset) co_return std::unexpected(std::move(preset).error());
  // Unlike `ensure_page` this does not launch a browser. The test comes before `touch`, so a
  // refusal does not count as use of the page.
  auto chrome = parts.browser->connected();
  if (!chrome) co_return std::unexpected(api_error(::relay::browser::BrowserError::not_running()));
  page->touch();
  co_await parts.browser->apply_viewport(std::move(chrome), page, *preset);
  // Saved under the chat's name once the viewport has been applied, and before `persist` and the
  // announcement.
  parts.browser->save_preset(page->chat, *preset);
  parts.browser->persist();
  parts.browser->announce(*page, false);
  co_return answer(parts, caller, *page);
}

// Closing a chat that has no page gives the same answer, so the call can be repeated.
asio::awaitable<Answer> close_action(const Parts& parts, const BrowserCaller& caller) {
  if (auto page = parts.browser->page(caller.chat)) co_await parts.browser->close_page(std::move(page));
  co_return nlohmann::json{{"available", true}, {"page", nullptr}};
}

}  // namespace

std::expected<std::shared_ptr<Page>, ApiError> page_required(std::shared_ptr<Page> page) {
  if (!page) return std::unexpected(ApiError::conflict("This chat has no browser page open"));
  return page;
}

std::expected<::relay::browser::Preset, ApiError> preset_required(std::optional<::relay::browser::Preset> preset) {
  if (!preset) return std::unexpected(ApiError::bad_request("preset must be desktop, tablet or phone"));
  return *preset;
}

// The url is taken by value and moved into the test, which has to hold it for the whole wait.
// Running out of time is a normal end, so the result is dropped.
asio::awaitable<void> await_url_change(base::async::WatchReceiver<Meta> receiver, std::string url,
                                       std::chrono::milliseconds limit) {
  auto moved = [url = std::move(url)](const Meta& meta) { return meta.url != url; };
  (void)co_await base::async::with_deadline(receiver.wait_for(std::move(moved)), std::chrono::steady_clock::now() + limit);
}

asio::awaitable<Answer> run_action(const Parts& parts, const BrowserCaller& caller, const nlohmann::json& body) {
  const auto* op_text = base::json::text_member(body, "op");
  // A missing op becomes an empty text, which is not in `kOps` and gets 400. The copy lives in
  // this frame, so the view given to `open_action` stays valid while that is awaited.
  const std::string op = op_text ? *op_text : std::string();
  if (std::ranges::find(kOps, op) == kOps.end()) {
    co_return std::unexpected(
        ApiError::bad_request("op must be ensure, open, resolve, navigate, back, forward, reload, viewport or close"));
  }
  if (op == "ensure" || op == "open" || op == "navigate") co_return co_await open_action(parts, caller, body, op);
  if (op == "resolve") co_return co_await resolve_action(parts, caller, body);
  if (op == "close") co_return co_await close_action(parts, caller);
  // One lookup for back, forward, reload and viewport. Each branch below returns, so the pointer
  // is moved from once at most.
  auto page = page_required(parts.browser->page(caller.chat));
  if (!page) co_return std::unexpected(std::move(page).error());
  if (op == "back") co_return co_await history_action(parts, caller, std::move(*page), ::relay::browser::HistoryStep::back);
  if (op == "forward") co_return co_await history_action(parts, caller, std::move(*page), ::relay::browser::HistoryStep::forward);
  if (op == "reload") co_return co_await reload_action(parts, caller, std::move(*page));
  co_return co_await viewport_action(parts, caller, std::move(*page), body);
}

}  // namespace relay::routes::browser
