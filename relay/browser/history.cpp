// Stepping through a chat's page's history and loading the page again.
#include <utility>

#include "relay/browser/json_text.hpp"
#include "relay/browser/page.hpp"

namespace relay::browser {

namespace asio = boost::asio;

// Asks the browser for the history on every call rather than keeping a copy, because the page's
// own navigation changes it too.
asio::awaitable<std::expected<void, BrowserError>> Page::step_history(HistoryStep step) {
  const bool back = step == HistoryStep::back;
  touch();
  const auto history = co_await cdp->call("Page.getNavigationHistory", nlohmann::json::object(), session_id);
  if (!history) co_return std::unexpected(BrowserError::failed(history.error()));
  const auto current = integer_at(*history, "/currentIndex").value_or(0);
  const auto wanted = back ? current - 1 : current + 1;
  const auto* entries = value_at(*history, "/entries");
  std::optional<std::int64_t> entry;
  // With three entries and current index 2, back gives 1 and is found; forward gives 3 and is
  // refused. At index 0, back gives -1, which must be caught before the cast to unsigned makes it
  // huge.
  if (entries && entries->is_array() && wanted >= 0 && static_cast<std::uint64_t>(wanted) < entries->size()) {
    entry = integer_at((*entries)[static_cast<std::size_t>(wanted)], "/id");
  }
  // Reaching the end of the history has its own error kind, so callers can tell it from a browser
  // failure.
  if (!entry) {
    co_return std::unexpected(BrowserError{BrowserError::Kind::no_history_entry,
                                           back ? "There is no earlier page to go back to"
                                                : "There is no later page to go forward to"});
  }
  nlohmann::json to = {{"entryId", *entry}};
  const auto moved = co_await cdp->call("Page.navigateToHistoryEntry", std::move(to), session_id);
  if (!moved) co_return std::unexpected(BrowserError::failed(moved.error()));
  co_return std::expected<void, BrowserError>{};
}

// Returns once the browser has answered the command; loading is not awaited here.
asio::awaitable<std::expected<void, BrowserError>> Page::reload() {
  touch();
  const auto reloaded = co_await cdp->call("Page.reload", nlohmann::json::object(), session_id);
  if (!reloaded) co_return std::unexpected(BrowserError::failed(reloaded.error()));
  co_return std::expected<void, BrowserError>{};
}

}  // namespace relay::browser
