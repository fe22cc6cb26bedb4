// POST /api/group/join. The group store's exclusive lock is held from the first check of the
// invitation to the save that uses it up, so one pairing code admits one Mac; the device store is
// taken inside it, never the other way round.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/crypto/same_secret.hpp"
#include "base/time/rfc3339.hpp"
#include "core/group/read.hpp"
#include "core/group/write.hpp"
#include "relay/error.hpp"
#include "relay/json_response.hpp"
#include "relay/peer/device_undo.hpp"
#include "relay/routes/group/routes.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "store/group.hpp"

namespace relay::routes::group {
namespace {

using core::group::MachineConnection;

struct StrictJoinRequest {
  std::string group_id;
  std::string secret;
  core::group::StrictMachine machine;
};

}  // namespace
}  // namespace relay::routes::group

namespace core::read {

template <>
struct RecordTraits<relay::routes::group::StrictJoinRequest> {
  using R = relay::routes::group::StrictJoinRequest;
  static constexpr std::string_view name = "StrictJoinRequest";
  static constexpr bool strict = true;
  // The members are defaulted, so a body that leaves out groupId or secret still parses with empty
  // texts and it is admit that turns it away.
  static constexpr auto members = std::tuple{
      defaulted("groupId", &R::group_id),
      defaulted("secret", &R::secret),
      defaulted("machine", &R::machine),
  };
};

}  // namespace core::read

namespace relay::routes::group {
namespace {

// Holds copies made under the group lock, so the answer can be built after the lock is gone.
struct Joined {
  std::string group_id;
  std::string coordinator_id;
  MachineConnection host;  // this Mac, with the key just issued to the joiner
  MachineConnection joiner;
};

// Why the join was refused: refusals of the invitation or of the joiner are 401; a store that cannot
// save is this Mac's failure, 500. The joining Mac shows only the text.
struct Refusal {
  std::uint16_t status = 401;
  std::string text;
};

Refusal refusal(std::string_view text) { return {401, std::string(text)}; }


// An expiry that does not parse counts as expired, which covers the empty text left by a used
// invitation. The limit itself still passes: with an expiry of 12:00:00, a join at exactly
// 12:00:00 is admitted and any later one is not.
bool expired(const std::string& expires, base::time::Instant now) {
  const auto until = base::time::parse_rfc3339(expires);
  return !until || now > *until;
}

// Checks the invitation, then the joiner, then issues the device key and saves the group, all
// under one lock. If this fails with undo set, the caller must apply it, or the issued key would
// outlive a join that did not happen.
std::expected<Joined, Refusal> admit(state::Access& access, const StrictJoinRequest& request,
                                     std::optional<peer::DeviceUndo>& undo) {
  const auto now = std::chrono::system_clock::now();
  auto held = access.group->lock();
  if (const auto& unreadable = held.load_error()) {
    return std::unexpected(refusal(store::StoreError(store::StoreError::GroupUnreadable{*unreadable}).message()));
  }
  auto& group = held.state();
  // This Mac's own ID must not be empty, or a request without a groupId would match a Mac that has
  // no group.
  if (group.group_id.empty() || group.group_id != request.group_id) {
    return std::unexpected(refusal("pairing code does not match this group"));
  }
  if (expired(group.pairing_expires, now)) return std::unexpected(refusal("pairing code has expired"));
  if (!base::crypto::same_secret(request.secret, group.pairing_secret)) {
    return std::unexpected(refusal("pairing code is invalid"));
  }

  // From here on the validated connection is used, so the ID compared, issued and stored is the
  // checked one and not the text as sent.
  auto joiner = core::group::validate_machine_connection(request.machine.connection());
  if (!joiner) return std::unexpected(refusal(core::group::message(joiner.error())));
  if (joiner->id == group.machine_id) return std::unexpected(refusal("cannot join a Mac to itself"));
  if (std::ranges::any_of(group.peers, [&](const auto& peer) { return peer.id == joiner->id; })) {
    return std::unexpected(refusal("machine ID is already paired"));
  }

  // Must be taken before issue_peer, which changes what is stored under this ID; taken later it
  // would record the new key instead of the earlier state.
  auto replaced = peer::device_undo(*access.devices, joiner->id);
  auto issued = access.devices->issue_peer(joiner->id, joiner->name, std::nullopt, now);
  if (!issued) return std::unexpected(refusal(issued.error().message()));
  // Handed over only now, so a failed issue leaves the caller nothing to undo.
  undo = std::move(replaced);

  // group refers to the store's live state, so a failed save has to put the whole of it back.
  // Otherwise the peer would stay in memory and the invitation would be gone, although neither was
  // saved.
  const core::group::GroupState previous = group;
  group.upsert_peer(*joiner);
  group.pairing_secret.clear();
  group.pairing_expires.clear();
  if (auto saved = held.save(); !saved) {
    group = previous;
    return std::unexpected(Refusal{500, saved.error().message()});
  }

  MachineConnection host = held.local_machine();
  host.token = std::move(issued->key);
  // Seen from the joining Mac, this one is a remote machine.
  host.local = false;
  return Joined{group.group_id, group.coordinator_id, std::move(host), std::move(*joiner)};
}

nlohmann::ordered_json answer(const Joined& joined) {
  nlohmann::ordered_json out = {{"groupId", joined.group_id}};
  if (!joined.coordinator_id.empty()) out["coordinatorId"] = joined.coordinator_id;
  out["machines"] = {core::group::to_json(joined.host), core::group::to_json(joined.joiner)};
  return out;
}

}  // namespace

boost::asio::awaitable<base::http::Response> join(state::Access& access, base::http::Request& request) {
  if (request.method != base::http::Method::post) co_return ApiError::method_not_allowed().into_response();
  if (!access.group) co_return ApiError{503, "machine groups are unavailable"}.into_response();
  const auto body = core::read::from_text<StrictJoinRequest>(request.body);
  if (!body) co_return ApiError::bad_request("pairing request is invalid").into_response();

  std::optional<peer::DeviceUndo> undo;
  auto joined = admit(access, *body, undo);
  if (!joined) {
    // Set only when the key was issued and the group save then failed; the earlier refusals leave
    // the device store as it was.
    if (undo) peer::undo_device(*access.devices, *undo);
    co_return ApiError{joined.error().status, std::move(joined.error().text)}.into_response();
  }
  co_return json_text_response(200, answer(*joined).dump());
}

}  // namespace relay::routes::group
