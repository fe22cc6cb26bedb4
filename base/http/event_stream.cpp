/*
 * Turns a source of events into a streamed response: a loop races the source against a timer and
 * writes either an event frame or a keep-alive frame to the body writer. It ends when the source
 * returns none or a write reports false.
 */
#include "base/http/event_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <variant>

namespace asio = boost::asio;

namespace base::http {

namespace {

asio::awaitable<void> silence(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string event_frame(const ServerEvent& event) {
  return "id: " + event.id + "\nevent: " + event.event + "\ndata: " + event.data + "\n\n";
}

Response event_stream_response(EventSource source, std::chrono::milliseconds keep_alive) {
  Response response;
  response.headers.set("content-type", "text/event-stream");
  response.headers.set("cache-control", "no-cache");
  response.streamed = [source = std::move(source), keep_alive](BodyWriter& writer) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      // Whichever finishes first cancels the other: index 0 is the source's answer, index 1 the
      // timer. Each round starts a new timer, so a keep-alive comes only after a full silence.
      auto next = co_await (source() || silence(keep_alive));
      if (next.index() == 1) {
        if (!co_await writer.write(kKeepAliveFrame)) co_return;
        continue;
      }
      auto& event = std::get<0>(next);
      if (!event || !co_await writer.write(event_frame(*event))) co_return;
    }
  };
  return response;
}

}  // namespace base::http
