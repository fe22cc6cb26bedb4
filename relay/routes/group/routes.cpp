/*
 * Lets a machine be removed from the group, and the key and name stored for it be changed. Both
 * change routes start with peer_change_refusal, which settles the caller, the group, the right and
 * the method before the body is parsed; remove_peer makes its own checks under a wider rule. The
 * group store is changed first, and the device store follows on a removal or a new name only once
 * that has succeeded.
 */
#include "relay/routes/group/routes.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/read.hpp"
#include "relay/json_response.hpp"
#include "relay/peer/rename.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "store/group.hpp"

namespace relay::routes::group {
namespace {

struct KeyUpdate {
  std::string token;
};
struct NameUpdate {
  std::string name;
};

// Both bounds are in bytes and inclusive: keys of 24 and 256 bytes pass, keys of 23 and 257 do
// not.
constexpr std::size_t kShortestKey = 24;
constexpr std::size_t kLongestKey = 256;

ApiError no_group() { return {503, "machine groups are unavailable"}; }
ApiError no_such_peer() { return ApiError::not_found("machine not found"); }

std::string path_id(const base::http::Request& request) { return std::string(request.param("id").value_or("")); }

// What the key and name routes check before they read the body, in their order; nothing when the
// caller may go on.
std::optional<ApiError> peer_change_refusal(state::Access& access, base::http::Request& request,
                                            std::string_view refusal) {
  // The order decides which error is seen. A caller without a valid key gets 401 even when there
  // is no group store, and one without the right to this peer gets 403 even when the method is
  // wrong too.
  const auto caller = authenticated_device(access, request.query(), request.headers);
  if (!caller) return ApiError::invalid_access_key();
  if (!access.group) return no_group();
  // An unknown machine also ends here with 403, because may_update_peer_key is false for it. The
  // routes' own 404 is for a peer the store no longer finds when it makes the change.
  if (!may_update_peer_key(access, *access.group, *caller, path_id(request)))
    return ApiError{403, std::string(refusal)};
  if (request.method != base::http::Method::post) return ApiError::method_not_allowed();
  return std::nullopt;
}

base::http::Response updated() { return json_response(200, {{"updated", true}}); }

}  // namespace
}  // namespace relay::routes::group

namespace core::read {

template <>
struct RecordTraits<relay::routes::group::KeyUpdate> {
  using R = relay::routes::group::KeyUpdate;
  static constexpr std::string_view name = "KeyUpdate";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("token", &R::token)};
};

template <>
struct RecordTraits<relay::routes::group::NameUpdate> {
  using R = relay::routes::group::NameUpdate;
  static constexpr std::string_view name = "NameUpdate";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("name", &R::name)};
};

}  // namespace core::read

namespace relay::routes::group {

bool may_update_peer_key(state::Access& access, const store::GroupStore& group, std::string_view caller,
                         std::string_view machine_id) {
  if (!group.peer(machine_id)) return false;
  // For peer "mac-b" with an issued key, caller "mac-b" passes and "local" does not. Before a key
  // is issued it is the reverse, since "mac-b" has no key of its own to call with.
  if (access.devices->is_issued_peer(machine_id)) return caller == machine_id;
  return caller == kLocalDevice;
}

boost::asio::awaitable<base::http::Response> remove_peer(state::Access& access, base::http::Request& request) {
  const auto caller = authenticated_device(access, request.query(), request.headers);
  if (!caller) co_return ApiError::invalid_access_key().into_response();
  if (request.method != base::http::Method::delete_) co_return ApiError::method_not_allowed().into_response();
  const std::string id = path_id(request);
  // Unlike the key and name routes, this one is open to this Mac even after it has issued the peer
  // a key. A third machine gets 403 whether or not the ID exists.
  if (*caller != kLocalDevice && *caller != id) {
    co_return ApiError{403, "only this Mac or that machine may remove it"}.into_response();
  }
  if (!access.group) co_return no_group().into_response();
  const auto removed = access.group->remove_peer(id);
  // The outer failure is the store's and gives 500; an inner false means there was no such peer
  // and gives 404. Either way the device key is left alone, since it is revoked only after a real
  // removal.
  if (!removed) co_return ApiError{500, removed.error().message()}.into_response();
  if (!*removed) co_return no_such_peer().into_response();
  (void)access.devices->revoke(id);
  co_return json_response(200, {{"removed", true}});
}

boost::asio::awaitable<base::http::Response> update_peer_key(state::Access& access, base::http::Request& request) {
  if (auto refused = peer_change_refusal(access, request, "only the paired Mac may update its key")) {
    co_return std::move(*refused).into_response();
  }
  const auto update = core::read::from_text<KeyUpdate>(request.body);
  if (!update) co_return ApiError::bad_request("key update is invalid").into_response();
  if (update->token.size() < kShortestKey || update->token.size() > kLongestKey) {
    co_return ApiError::bad_request("machine access key is invalid").into_response();
  }
  // This is the key this Mac calls the peer with. The key the peer calls with is in the device
  // store and does not change here.
  const auto stored = access.group->update_peer_token(path_id(request), update->token);
  if (!stored) co_return ApiError{500, stored.error().message()}.into_response();
  if (!*stored) co_return no_such_peer().into_response();
  co_return updated();
}

boost::asio::awaitable<base::http::Response> update_peer_name(state::Access& access, base::http::Request& request) {
  if (auto refused = peer_change_refusal(access, request, "only the paired Mac may update its name")) {
    co_return std::move(*refused).into_response();
  }
  const auto update = core::read::from_text<NameUpdate>(request.body);
  if (!update) co_return ApiError::bad_request("name update is invalid").into_response();
  const std::string id = path_id(request);
  const auto named = access.group->set_peer_name(id, update->name);
  if (!named) co_return peer::group_failure(named.error()).into_response();
  if (!*named) co_return no_such_peer().into_response();
  // The device takes the name the group store now shows for the peer, read back after the change
  // because it need not be the text that was sent. Without a shown name the device keeps its old
  // one.
  if (const auto shown = access.group->shown_peer_name(id)) (void)access.devices->rename(id, *shown);
  co_return updated();
}

}  // namespace relay::routes::group
