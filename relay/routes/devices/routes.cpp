/*
 * Lists the devices known to the relay and revokes one by its id. Both handlers authenticate
 * before they look at the method, so a caller who fails that check gets the same answer whatever
 * the method, and then work on the one device store held by the access state.
 */
#include "relay/routes/devices/routes.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"

namespace relay::routes::devices {

boost::asio::awaitable<base::http::Response> list(state::Access& access, base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers)) {
    co_return ApiError::invalid_access_key().into_response();
  }
  if (request.method != base::http::Method::get) co_return ApiError::method_not_allowed().into_response();
  // Made an array up front, so an empty store answers [] and not null.
  nlohmann::json views = nlohmann::json::array();
  for (const auto& device : access.devices->list()) {
    // A free JSON value, so its members are written in sorted order.
    views.push_back(nlohmann::json(store::devices::to_json(device)));
  }
  co_return json_response(200, {{"devices", std::move(views)}});
}

boost::asio::awaitable<base::http::Response> revoke(state::Access& access, base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers)) {
    co_return ApiError::invalid_access_key().into_response();
  }
  if (request.method != base::http::Method::delete_) co_return ApiError::method_not_allowed().into_response();
  // The result has three outcomes: an error answers 500, false means no such device, and only true
  // confirms the removal.
  const auto revoked = access.devices->revoke(request.param("id").value_or(""));
  if (!revoked) co_return ApiError{500, revoked.error().message()}.into_response();
  if (!*revoked) co_return ApiError::not_found("device not found").into_response();
  co_return json_response(200, {{"removed", true}});
}

}  // namespace relay::routes::devices
