/*
 * Polls the event log page by page and writes each event as one line of JSON. watch_cursor turns
 * the user's text into a starting point, and watch then repeats request, write, advance and pause.
 * The cursor is the only state carried from one round to the next. The loop has no normal end: it
 * returns only when a request or a write fails.
 */
#include "app/code_cli/watch.hpp"

#include <charconv>
#include <limits>

#include "app/code_cli/request.hpp"
#include "base/async/deadline.hpp"
#include "base/json/write.hpp"

namespace app::code_cli {
namespace {

// The answer's next cursor when it is an integer within a signed 64-bit value.
std::optional<std::int64_t> next_cursor(const nlohmann::json& page) {
  if (!page.is_object()) return std::nullopt;
  const auto found = page.find("next_cursor");
  if (found == page.end() || !found->is_number_integer()) return std::nullopt;
  // An unsigned value also counts as an integer, so one above the signed maximum must be refused
  // before the conversion below, which would change its value.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

// "+15" gives 15 and "-3" gives -3, while "12x", an empty text and a number too large for 64 bits
// give 0.
std::int64_t watch_cursor(std::optional<std::string_view> text) {
  if (!text) return 0;
  auto digits = *text;
  // A sign of either kind, as decimal integers are written.
  if (digits.starts_with('+')) {
    // from_chars accepts a minus but no plus, so the plus is dropped first. Without the next check
    // "+-5" would then be read as -5.
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 0;
  }
  std::int64_t cursor = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), cursor);
  return error == std::errc() && end == digits.data() + digits.size() ? cursor : 0;
}

boost::asio::awaitable<std::expected<void, std::string>> watch(const base::http::Client& client, std::string token,
                                                               std::int64_t cursor, LineWriter& output,
                                                               std::chrono::milliseconds pause) {
  for (;;) {
    const auto path = "/v1/code/events?after=" + std::to_string(cursor) + "&limit=" + std::to_string(kWatchPage);
    const auto page = co_await request(client, token, "GET", path, std::nullopt);
    if (!page) co_return std::unexpected(page.error());
    if (page->is_object() && page->contains("events") && (*page)["events"].is_array()) {
      for (const auto& event : (*page)["events"]) {
        if (auto written = co_await output.write_line(base::json::dump(event)); !written)
          co_return std::unexpected(std::move(written.error()));
      }
    }
    // The cursor moves only after the whole page is written. An answer without a usable
    // next_cursor keeps the old one, so the same page is asked for again after the pause.
    cursor = next_cursor(*page).value_or(cursor);
    co_await base::async::sleep_for(pause);
  }
}

}  // namespace app::code_cli
