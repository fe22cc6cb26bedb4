/*
 * Chooses the most specific matching route for a request and runs its middlewares around the
 * answering step. The method check, capture decoding and body reading happen inside the layers, so
 * a middleware can answer before any of them. Requests without a route pass through their own
 * layers to the fallback or a 404. Order matters in setup: wrap covers only the routes present at
 * that moment.
 */
#include "base/http/router.hpp"

#include <utility>

#include "base/http/websocket_upgrade.hpp"
#include "base/try.hpp"

namespace asio = boost::asio;

namespace base::http {

namespace {

bool answers(MethodSet methods, Method method) {
  return methods.contains(method) || (method == Method::head && methods.contains(Method::get));
}

Response method_not_allowed(MethodSet methods) {
  // HEAD is answered wherever GET is, so the allow header must list it: a set of only GET gives
  // "GET, HEAD".
  if (methods.contains(Method::get)) methods = methods | Method::head;
  auto response = empty_response(405);
  response.headers.add("allow", methods.allow_text());
  return response;
}

// Runs the layers from the outermost (the last one added) inwards, then `inner`.
asio::awaitable<Response> run_layers(const std::vector<Middleware>& layers, std::size_t remaining, Request& request,
                                     const Next& inner) {
  if (remaining == 0) co_return co_await inner(request);
  // Refers to objects that the awaiting callers hold, so a middleware may call next only while it
  // is itself being awaited. With two layers, layers[1] runs first, its next runs layers[0], and
  // that one's next reaches inner.
  const Next next = [&layers, remaining, &inner](Request& passed) {
    return run_layers(layers, remaining - 1, passed, inner);
  };
  co_return co_await layers[remaining - 1](request, next);
}

}  // namespace

std::expected<void, std::string> Router::add(MethodSet methods, std::string_view pattern, Handler handler) {
  return insert(Route{TRY(Pattern::parse(pattern)), methods, std::move(handler), {}, false, {}});
}

std::expected<void, std::string> Router::add_reading_body(MethodSet methods, std::string_view pattern,
                                                          BodyHandler handler) {
  return insert(Route{TRY(Pattern::parse(pattern)), methods, {}, std::move(handler), false, {}});
}

std::expected<void, std::string> Router::add_websocket(std::string_view pattern, Handler handler) {
  return insert(Route{TRY(Pattern::parse(pattern)), Method::get, std::move(handler), {}, true, {}});
}

std::expected<void, std::string> Router::insert(Route route) {
  // Methods are not compared, so one path shape takes one route: GET and POST on the same pattern
  // must be registered together as one set.
  for (const auto& existing : routes_)
    if (existing.pattern.shape() == route.pattern.shape())
      return std::unexpected("two routes with one pattern: " + existing.pattern.text() + " and " +
                             route.pattern.text());
  routes_.push_back(std::move(route));
  return {};
}

std::expected<void, std::string> Router::merge(Router other) {
  if (other.fallback_) return std::unexpected(std::string("a merged router must have no fallback"));
  // Each route arrives with the layers it already has; the other router's layers for unmatched
  // requests are not taken over.
  for (auto& route : other.routes_) TRY(insert(std::move(route)));
  return {};
}

void Router::set_fallback(Handler handler) { fallback_ = std::move(handler); }

void Router::wrap(Middleware middleware) {
  for (auto& route : routes_) route.layers.push_back(middleware);
  // Unmatched requests have no route to carry layers, so they use this separate list.
  unmatched_layers_.push_back(std::move(middleware));
}

const Router::Route* Router::find(std::string_view path) const {
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    if (!route.pattern.match(path)) continue;
    if (!best || route.pattern.more_specific_than(best->pattern)) best = &route;
  }
  return best;
}

asio::awaitable<Response> Router::dispatch(Request& request, BodyReader& body) const {
  if (const Route* route = find(request.path())) {
    const Next inner = [this, route, &body](Request& passed) { return answer_route(*route, passed, body); };
    co_return co_await run_layers(route->layers, route->layers.size(), request, inner);
  }
  const Next inner = [this, &body](Request& passed) { return answer_unmatched(passed, body); };
  co_return co_await run_layers(unmatched_layers_, unmatched_layers_.size(), request, inner);
}

asio::awaitable<Response> Router::answer_route(const Route& route, Request& request, BodyReader& body) const {
  if (!answers(route.methods, request.method)) co_return method_not_allowed(route.methods);
  request.params.clear();
  // find returned only the route, so the captures are matched again here, after the middlewares.
  auto captures = route.pattern.match(request.path());
  for (auto& [name, raw] : *captures) {
    auto decoded = decode_capture(raw);
    if (!decoded) co_return text_response(400, std::string(kBadCaptureText));
    request.params.emplace_back(std::move(name), std::move(*decoded));
  }
  if (route.websocket && !is_websocket_upgrade(request)) co_return text_response(400, std::string(kNotAnUpgradeText));
  // A route that reads the body itself gets the reader, and body_limit_ is not applied here;
  // run_handler would read the whole body first.
  if (route.reads_body) co_return co_await route.reads_body(request, body);
  co_return co_await run_handler(route.handler, request, body);
}

asio::awaitable<Response> Router::answer_unmatched(Request& request, BodyReader& body) const {
  // Without a fallback every method gets 404; with one, unmatched paths behave like a GET route,
  // so POST gets 405.
  if (!fallback_) co_return empty_response(404);
  if (!answers(Method::get, request.method)) co_return method_not_allowed(Method::get);
  co_return co_await run_handler(fallback_, request, body);
}

asio::awaitable<Response> Router::run_handler(const Handler& handler, Request& request, BodyReader& body) const {
  auto read = co_await body.read(body_limit_);
  // Too large is the one read error with its own status; the others become 400. The handler does
  // not run in either case.
  if (!read) {
    co_return read.error() == BodyError::too_large ? text_response(413, std::string(kBodyTooLargeText))
                                                   : text_response(400, std::string(kUnreadableBodyText));
  }
  request.body = std::move(*read);
  co_return co_await handler(request);
}

}  // namespace base::http
