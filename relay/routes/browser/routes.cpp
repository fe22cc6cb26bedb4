/*
 * Answers with a chat's browser status and runs single actions on its page. Both handlers settle
 * the caller first and the method second, and return the first error as a response; the caller
 * found is what the rest of the handler works with.
 */
#include "relay/routes/browser/routes.hpp"

#include <utility>

#include "base/json/parse.hpp"
#include "relay/browser/service.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/browser/actions.hpp"

namespace relay::routes::browser {

boost::asio::awaitable<base::http::Response> status(Parts parts, base::http::Request& request) {
  auto who = caller(parts.access, request);
  if (!who) co_return std::move(who).error().into_response();
  if (request.method != base::http::Method::get) co_return ApiError::method_not_allowed().into_response();
  co_return json_response(200, parts.browser->status(who->chat));
}

boost::asio::awaitable<base::http::Response> action(Parts parts, base::http::Request& request) {
  auto who = caller(parts.access, request);
  if (!who) co_return std::move(who).error().into_response();
  if (request.method != base::http::Method::post) co_return ApiError::method_not_allowed().into_response();
  // Text that does not parse becomes null, which is not an object, so broken JSON and a valid body
  // such as [1] meet the same refusal.
  const auto body = base::json::parse(request.body).value_or(nullptr);
  if (!body.is_object()) co_return ApiError::bad_request("request body must be a JSON object").into_response();
  auto answered = co_await run_action(parts, *who, body);
  if (!answered) co_return std::move(answered).error().into_response();
  co_return json_response(200, std::move(*answered));
}

}  // namespace relay::routes::browser
