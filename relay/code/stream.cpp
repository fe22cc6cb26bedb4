/*
 * Serves the coding event log as server-sent events by polling the store. event_stream
 * authenticates the caller and settles the starting cursor, then hands over a callable that runs
 * Stream::next for the next event. Since next moves the stream's cursor forward with the pages it
 * sends, its calls must follow one another and not overlap.
 */
#include "relay/code/stream.hpp"

#include <cstdint>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/http/event_stream.hpp"
#include "relay/code/errors.hpp"
#include "relay/code/request_text.hpp"
#include "relay/code/scope.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace asio = boost::asio;

namespace {

// A readable "after" in the query goes before the last-event-id header, and 0 serves without
// either. Unreadable values are passed over: "after=x&after=12" gives 12.
std::int64_t start_cursor(std::string_view query, const base::http::Headers& headers) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    start = end + 1;
    if (!piece.starts_with("after=")) continue;
    if (auto cursor = signed_number(piece.substr(6))) return *cursor;
  }
  if (const auto last = headers.get("last-event-id"); last && visible_text(*last))
    if (auto cursor = signed_number(*last)) return *cursor;
  return 0;
}

std::optional<std::int64_t> usable_cursor(const nlohmann::json& page) {
  const auto found = page.find("next_cursor");
  if (found == page.end() || !found->is_number_integer()) return std::nullopt;
  // Above INT64_MAX the conversion to a signed value would wrap to a negative cursor, so such a
  // number counts as unusable.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return found->get<std::int64_t>();
}

struct Stream {
  std::shared_ptr<const RelayParts> relay;
  std::string principal;
  std::int64_t cursor = 0;
  std::chrono::milliseconds pause;

  bool pause_first = false;

  // One page of events, or none when the stream is over.
  asio::awaitable<std::optional<base::http::ServerEvent>> next() {
    if (std::exchange(pause_first, false)) co_await base::async::sleep_for(pause);
    for (;;) {
      // Read anew each round, so that a revoked principal or a withdrawn events action ends an
      // open stream at the next read; a changed all_sessions takes effect there too.
      auto found = relay->code->principal(principal);
      if (!found || !*found || !holds(**found, "events")) co_return std::nullopt;
      auto page = relay->code->events(principal, (*found)->all_sessions, cursor, kStreamPageSize);
      if (!page) co_return std::nullopt;
      const auto events = page->find("events");
      if (events != page->end() && events->is_array() && !events->empty()) {
        if (auto next_cursor = usable_cursor(*page)) {
          // Moved before the event is built, so that the id is the position after the page: a page
          // read from 40 with next_cursor 45 goes out under id 45.
          cursor = *next_cursor;
        } else {
          // Read again at once, the same page would come back: it goes out once, and the stream
          // waits before it reads again.
          pause_first = true;
        }
        co_return base::http::ServerEvent{std::to_string(cursor), "coding_events", page->dump()};
      }
      co_await base::async::sleep_for(pause);
    }
  }
};

}  // namespace

base::http::Response event_stream(std::shared_ptr<const RelayParts> relay, const Timings& timings,
                                  std::string_view query, const base::http::Headers& headers) {
  auto principal = relay->code->authenticate(bearer_token(headers));
  if (!principal) return invalid_credential().into_response();
  if (!holds(*principal, "events")) return scope_denied("events").into_response();
  auto stream = std::make_shared<Stream>(
      Stream{std::move(relay), principal->id, start_cursor(query, headers), timings.stream_pause});
  // The callable shares ownership of the stream, because next works on its fields across
  // suspensions.
  return base::http::event_stream_response([stream] { return stream->next(); }, timings.stream_keep_alive);
}

}  // namespace relay::code
