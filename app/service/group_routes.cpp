/*
 * Handlers change the machine group together with the device records and keys that go with it, and
 * answer with the resulting group or an error response. Joining is the longest path: the pairing
 * code is decoded and checked, a key for the coordinator is issued locally, the coordinator is
 * called with that key, and its answer is committed, or the key is undone. Removal and renaming
 * likewise touch both the group and the devices, so the order of their steps matters. A rename
 * also wakes the background tasks through the backend's events.
 */
#include "app/service/group_routes.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/service/json_body.hpp"
#include "base/text/white_space.hpp"
#include "base/time/rfc3339.hpp"
#include "core/group/read.hpp"
#include "core/group/write.hpp"
#include "relay/json_response.hpp"
#include "relay/peer/device_undo.hpp"
#include "relay/peer/failure.hpp"
#include "relay/peer/rename.hpp"
#include "relay/peer/rotation.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "store/pairing_code.hpp"

namespace app::service {

struct JoinBody {
  std::string code;
};

struct RenameBody {
  std::string name;
};

}  // namespace app::service

template <>
struct core::read::RecordTraits<app::service::JoinBody> {
  static constexpr std::string_view name = "JoinBody";
  // Strict with one required member: a body with an additional member is refused as not being this
  // record, which read_json_body answers with 422.
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("code", &app::service::JoinBody::code)};
};

template <>
struct core::read::RecordTraits<app::service::RenameBody> {
  static constexpr std::string_view name = "RenameBody";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("name", &app::service::RenameBody::name)};
};

namespace app::service {
namespace {

using base::http::Request;
using base::http::Response;
using relay::ApiError;

// Takes the error by value because turning it into a response consumes it; callers move theirs in.
Response failure(ApiError error) { return std::move(error).into_response(); }

Response group_answer(const core::group::MachineGroup& group) {
  return relay::json_text_response(200, core::group::to_json(group).dump());
}

std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// The two halves of an issued key: `own` travels to the coordinator, while `undo` stays with
// group_join until the outcome of the call is known.
struct Issued {
  core::group::MachineConnection own;  // this Mac, carrying the coordinator's new key
  relay::peer::DeviceUndo undo;
};

// Steps that happen under the group's read lock; nothing is left behind when they fail.
std::expected<Issued, ApiError> issue_for_coordinator(ServiceBackend& backend, const store::PairingCode& code,
                                                     std::chrono::system_clock::time_point now) {
  // Held until this function returns, so the checks and the issue see the same group. The function
  // is no coroutine, which keeps the lock from being held across a network wait.
  auto held = backend.group->read();
  // Checked first, since the tests below would otherwise judge a group that could not be loaded.
  if (const auto& unreadable = held.load_error()) {
    return std::unexpected(ApiError::from(store::StoreError::GroupUnreadable{*unreadable}));
  }
  const auto& state = held.state();
  const auto refuse = [](std::string text) {
    return std::unexpected(ApiError::from(store::StoreError::Pairing{std::move(text)}));
  };
  // Each refusal comes before the device is touched, so a refused code needs no undo.
  if (code.machine_id == state.machine_id) return refuse("this pairing code was created on this Mac");
  if (held.public_url().empty()) return refuse("connect this Mac to Tailscale or a private LAN before joining a group");
  if (std::ranges::any_of(state.peers, [&](const auto& peer) { return peer.id == code.machine_id; })) {
    return refuse("this Mac is already paired with that Mac");
  }
  auto& devices = *backend.relay->access->devices;
  // Must be taken before issue_peer, which changes the record for this machine id; afterwards the
  // earlier state could no longer be captured.
  auto undo = relay::peer::device_undo(devices, code.machine_id);
  auto issued = devices.issue_peer(code.machine_id, kPairedMacName, std::nullopt, now);
  if (!issued) return std::unexpected(ApiError::from(issued.error()));
  // The local entry is rewritten as the coordinator is to see it: its token is the key just issued
  // for calls to this Mac, and it is not local from over there.
  auto own = held.local_machine();
  own.token = std::move(issued->key);
  own.local = false;
  return Issued{std::move(own), std::move(undo)};
}

// Steps that talk to the coordinator and keep what it answered; the caller undoes the issued key
// when they fail.
boost::asio::awaitable<std::expected<core::group::MachineGroup, ApiError>> join_coordinator(
    ServiceBackend& backend, const store::PairingCode& code, const core::group::MachineConnection& own) {
  nlohmann::ordered_json request = {{"groupId", code.group_id}, {"secret", code.secret}, {"machine", core::group::to_json(own)}};
  base::http::ClientRequest call{.url = without_trailing_slashes(code.url) + "/api/group/join",
                                 .headers = {{"content-type", "application/json"}}};
  auto sent = co_await backend.peers.post(std::move(call), request.dump());
  if (!sent) co_return std::unexpected(ApiError::bad_request("reach the other Mac: " + sent.error().message));
  // Kept aside because read_answer consumes the response on the next line.
  const auto status = sent->status;
  auto text = relay::peer::read_answer(std::move(sent));
  if (!text) co_return std::unexpected(std::move(text.error()));
  // Judged only after the body is read, as the failure text is made from both the status and what
  // the other Mac wrote.
  if (status < 200 || status > 299) co_return std::unexpected(ApiError::bad_request(relay::peer::peer_failure(status, *text)));
  auto answer = core::read::from_text<core::group::JoinResponse>(*text);
  if (!answer) co_return std::unexpected(ApiError::bad_request("read group response: " + answer.error().message));
  // Compared before commit_join, so an answer for another group is never stored.
  if (answer->group_id != code.group_id) co_return std::unexpected(ApiError::bad_request("the other Mac returned a different group"));
  auto joined = backend.group->commit_join(code, *answer);
  if (!joined) co_return std::unexpected(ApiError::from(joined.error()));
  const auto coordinator = std::ranges::find_if(answer->machines, [&](const auto& machine) { return machine.id == code.machine_id; });
  // The record was issued under kPairedMacName and now gets the name the coordinator gave for
  // itself. The result is dropped because the join is already committed; a failed rename does not
  // undo it.
  if (coordinator != answer->machines.end()) {
    (void)backend.relay->access->devices->rename(code.machine_id, base::text::trim_white_space(coordinator->name));
  }
  co_return std::move(*joined);
}

// Shared by the rotate route and by removal, so both replace the master key in the same way; the
// string it yields is used by the route alone.
boost::asio::awaitable<std::expected<std::string, ApiError>> rotate(ServiceBackend& backend) {
  co_return co_await relay::peer::rotate_token(*backend.relay->access, *backend.group, backend.peers,
                                               backend.machine_id, *backend.secrets);
}

}  // namespace

boost::asio::awaitable<Response> group_view(ServiceBackend& backend, Request&) {
  // The read guard is a temporary that lives to the end of this full expression, so the answer is
  // built while the lock is held.
  co_return group_answer(backend.group->read().info());
}

boost::asio::awaitable<Response> group_create(ServiceBackend& backend, Request&) {
  auto created = backend.group->create(std::chrono::system_clock::now());
  if (!created) co_return failure(ApiError{500, created.error().message()});
  co_return relay::json_text_response(200, core::group::to_json(*created).dump());
}

boost::asio::awaitable<Response> group_join(ServiceBackend& backend, Request& request) {
  auto body = read_json_body<JoinBody>(request);
  if (!body) co_return std::move(body.error());
  const auto now = std::chrono::system_clock::now();
  // The same instant serves for decoding the code and issuing the key. The cast is explicit
  // because the system clock's own precision differs between standard libraries.
  auto code = store::group::decode_pairing_code(body->code, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  if (!code) co_return failure(ApiError::from(code.error()));
  // The id was written by another machine and is about to name a device record here, so its form
  // is checked before anything is stored under it.
  if (!core::group::valid_machine_id(code->machine_id)) {
    co_return failure(ApiError::from(store::StoreError::Pairing{"pairing code is invalid"}));
  }
  // The key has to exist before the call, since the request carries it; the group's lock is
  // already released when the wait begins.
  auto issued = issue_for_coordinator(backend, *code, now);
  if (!issued) co_return failure(std::move(issued.error()));
  auto joined = co_await join_coordinator(backend, *code, issued->own);
  if (!joined) {
    // Covers every failure of the call, from an unreachable Mac to a failed commit, so a join that
    // did not happen leaves no key for the coordinator.
    relay::peer::undo_device(*backend.relay->access->devices, issued->undo);
    co_return failure(std::move(joined.error()));
  }
  co_return group_answer(*joined);
}

boost::asio::awaitable<Response> group_remove(ServiceBackend& backend, Request& request) {
  const std::string id(request.param("id").value_or(""));
  // Fetched before the removal, because the call below needs the peer's address and token.
  const auto peer = backend.group->peer(id);
  if (!peer) co_return failure(ApiError::not_found("machine not found"));
  // The other Mac is told, but whether it heard does not stop the removal.
  base::http::ClientRequest call{.url = without_trailing_slashes(peer->url) + "/api/group/peers/" + backend.machine_id,
                                 .headers = {{"authorization", "Bearer " + peer->token}}};
  (void)relay::peer::read_answer(co_await backend.peers.del(std::move(call)));
  // From here a failing step ends the request with its error, while the steps before it stay in
  // force: the group entry goes first, then the device's key, then the master key.
  if (auto removed = backend.group->remove_peer(id); !removed) co_return failure(ApiError::from(removed.error()));
  if (auto revoked = backend.relay->access->devices->revoke(id); !revoked)
    co_return failure(ApiError::from(revoked.error()));
  // The removed Mac may know the master key; the desktop finds the new one in the secret store.
  if (auto rotated = co_await rotate(backend); !rotated) co_return failure(std::move(rotated.error()));
  // Read again rather than reused, so that the answer shows the group after both the removal and
  // the rotation.
  co_return group_answer(backend.group->read().info());
}

boost::asio::awaitable<Response> group_rotate(ServiceBackend& backend, Request&) {
  auto rotated = co_await rotate(backend);
  if (!rotated) co_return failure(std::move(rotated.error()));
  co_return relay::json_response(200, *rotated);
}

boost::asio::awaitable<Response> group_rename(ServiceBackend& backend, Request& request) {
  auto body = read_json_body<RenameBody>(request);
  if (!body) co_return std::move(body.error());
  const std::string id(request.param("id").value_or(""));
  // An absent id arrives here as an empty string; the group and the device records are handed over
  // together, so one call deals with both.
  auto renamed = relay::peer::rename_machine(*backend.group, *backend.relay->access->devices, id, body->name);
  if (!renamed) co_return failure(std::move(renamed.error()));
  // Woken only after the rename succeeded, as the passes read the current state: peer_name_task
  // sends the new name to the peers, and account_task synchronises the account if signed in.
  backend.names_changed.wake();
  backend.account_changed.wake();
  co_return group_answer(*renamed);
}

}  // namespace app::service
