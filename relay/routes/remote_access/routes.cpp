/*
 * Reads and changes the LAN setting held in the shared remote_access state. A change goes through
 * the body, the stored setting and then the group's public URL, in that order. Reads and
 * successful changes both end in remote_access_answer(), which reads the state afresh, so a POST
 * reports what is now in force.
 */
#include "relay/routes/remote_access/routes.hpp"

#include <nlohmann/json.hpp>

#include "base/json/parse.hpp"
#include "relay/json_response.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "relay/state/settings.hpp"
#include "store/group.hpp"

namespace relay::routes::remote_access {

namespace {

std::optional<bool> allow_lan_member(const std::string& body) {
  // Text that does not parse becomes null and fails the object check below. Only a JSON boolean
  // passes: {"allowLan":1} and {"allowLan":"true"} both give none.
  const auto value = base::json::parse(body).value_or(nullptr);
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find("allowLan");
  if (member == value.end() || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

}  // namespace

// can_change is only reported to the client; setting() is what refuses other devices.
base::http::Response remote_access_answer(state::Access& access, bool can_change) {
  const auto kept_for = access.remote_access->kept_for();
  return json_response(200, {{"allowLan", access.remote_access->allow_lan()},
                             {"canChange", can_change},
                             {"keptFor", kept_for ? nlohmann::json(*kept_for) : nlohmann::json(nullptr)}});
}

boost::asio::awaitable<base::http::Response> setting(state::Access& access, const state::Settings& settings,
                                                     base::http::Request& request) {
  const auto device = authenticated_device(access, request.query(), request.headers);
  if (!device) co_return ApiError::invalid_access_key().into_response();
  const bool local = *device == kLocalDevice;
  if (request.method != base::http::Method::post) co_return remote_access_answer(access, local);

  if (!local) co_return ApiError{403, "change remote access on the Mac itself"}.into_response();
  const auto allow = allow_lan_member(request.body);
  if (!allow) co_return ApiError::bad_request("allowLan must be a boolean").into_response();
  // Set before the group hears of a URL, so a failure here leaves the public URL as it was.
  if (auto set = access.remote_access->set(*allow); !set) co_return ApiError{500, set.error()}.into_response();
  const auto urls = ::relay::remote_access::network_urls_for(access.interfaces, settings.config.port, *allow);
  // When the new setting yields no URL, the group keeps the one it had.
  if (access.group && !urls.empty()) access.group->set_public_url(urls.front());
  co_return remote_access_answer(access, true);
}

}  // namespace relay::routes::remote_access
