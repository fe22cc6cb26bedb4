/*
 * Turns each HTTP request under the coding prefix into either an event stream or one JSON answer.
 * The router hands over to route_request, which tests for a stream first and otherwise packs the
 * request into a context for handle_request. An error from there becomes the response through its
 * own conversion.
 */
#include "relay/code/routes.hpp"

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "relay/code/request_text.hpp"
#include "relay/code/stream.hpp"
#include "relay/json_response.hpp"

namespace relay::code {

namespace asio = boost::asio;

namespace {

// Path and accept header decide, whatever the method; a request for the events path without
// "text/event-stream" goes on to handle_request.
bool wants_event_stream(const base::http::Request& request) {
  const auto accept = request.headers.get("accept");
  return request.path() == "/v1/code/events" && accept && visible_text(*accept) &&
         accept->find("text/event-stream") != std::string_view::npos;
}

}  // namespace

base::http::Router routes(std::shared_ptr<const RelayParts> relay, Timings timings) {
  base::http::Router router;
  auto added = router.add(base::http::MethodSet::any(), kRoutePattern,
                          [relay = std::move(relay), timings](base::http::Request& request) {
                            // The relay is copied and not moved, because the handler serves many
                            // requests and must keep its own reference.
                            return route_request(relay, timings, request);
                          });
  (void)added;  // one well-formed pattern in an empty table
  return router;
}

asio::awaitable<base::http::Response> route_request(std::shared_ptr<const RelayParts> relay, Timings timings,
                                                    base::http::Request& request) {
  if (wants_event_stream(request)) co_return event_stream(std::move(relay), timings, request.query(), request.headers);
  // Named rather than awaited inside the initializer: g++ 12 destroys such temporaries twice.
  const auto executor = co_await asio::this_coro::executor;
  // The context refers to the request's headers and holds path, query and body as views, so the
  // request must stay alive and unchanged until handle_request has finished.
  const RequestContext context{.relay = std::move(relay),
                               .timings = timings,
                               .executor = executor,
                               .owner = request.marks.contains(kOwnerMark),
                               .method = request.method,
                               .path = request.path(),
                               .query = request.query(),
                               .headers = request.headers,
                               .body = request.body};
  auto answer = co_await handle_request(context);
  if (!answer) co_return std::move(answer.error()).into_response();
  co_return json_response(answer->first, std::move(answer->second));
}

}  // namespace relay::code
