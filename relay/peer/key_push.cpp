/*
 * Makes a key for each group peer that has none from this Mac, sends it, and records it only once
 * the peer has accepted it. issue_keys does the peers one after another; a failure at one is
 * logged and puts its id in the result, and the loop goes on with the next. push_key reduces the
 * transport error, the unreadable body and the refused status to one optional text, where nothing
 * means success.
 */
#include "relay/peer/key_push.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/async/mutex.hpp"
#include "base/crypto/random.hpp"
#include "base/json/write.hpp"
#include "base/log.hpp"
#include "relay/peer/failure.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"

namespace relay::peer {
namespace {

constexpr std::size_t kKeyBytes = 24;

// Two keys are involved: the bearer is the token stored for calling this peer, while the new key,
// for calls in the other direction, travels in the body.
base::http::ClientRequest key_request(const core::group::MachineConnection& peer, const std::string& own_id) {
  return {key_route(peer.url, own_id), {{"Authorization", "Bearer " + peer.token}, {"Content-Type", "application/json"}}};
}

std::string key_body(const std::string& key) { return base::json::dump(nlohmann::json{{"token", key}}); }

// Why the peer could not take the key, or nothing when it took it.
boost::asio::awaitable<std::optional<std::string>> push_key(const PeerClient& peers,
                                                            const core::group::MachineConnection& peer,
                                                            const std::string& own_id, const std::string& key) {
  auto answer = co_await peers.post(key_request(peer, own_id), key_body(key));
  if (!answer) co_return std::string("reach the other Mac: ") + answer.error().message;
  // Read before `answer` is moved into read_answer.
  const auto status = answer->status;
  const auto body = read_answer(std::move(answer));
  if (!body) co_return body.error().message;
  if (status < 200 || status > 299) co_return peer_failure(status, *body);
  co_return std::nullopt;
}

}  // namespace

std::string key_route(std::string_view peer_url, std::string_view own_id) {
  while (!peer_url.empty() && peer_url.back() == '/') peer_url.remove_suffix(1);
  return std::string(peer_url) + "/api/group/peers/" + std::string(own_id) + "/key";
}

boost::asio::awaitable<std::vector<std::string>> issue_keys(state::Access& access, store::GroupStore& group,
                                                            const PeerClient& peers, std::string own_id) {
  const auto log = base::log::get("peer");
  // Held across every co_await until the coroutine ends. Two overlapping runs could both find a
  // peer without a key and push different ones, so that the peer keeps one and this Mac records
  // the other.
  auto serial = co_await access.key_push->lock();
  // A copy, because the loop waits on the network, long after the object that read() returned is
  // gone.
  const std::vector<core::group::MachineConnection> machines = group.read().state().peers;

  std::vector<std::string> pending;
  for (const auto& peer : machines) {
    if (access.devices->is_issued_peer(peer.id)) continue;
    const auto key = base::crypto::random_hex(kKeyBytes);
    std::optional<std::string> failure;
    if (!key) {
      failure = "make a key: " + key.error().message();
    } else if (peer.token.empty()) {
      failure = "no key to call the other Mac with";
    } else {
      failure = co_await push_key(peers, peer, own_id, *key);
    }
    if (!failure) {
      // Comes after the push, since a recorded key makes is_issued_peer skip the peer: recorded
      // first, a peer that refused its key would not be tried again. If recording fails, the peer
      // counts as pending although it took the key.
      const auto issued = access.devices->issue_peer(peer.id, peer.name, *key, std::chrono::system_clock::now());
      if (!issued) failure = "record the key: " + issued.error().message();
    }
    if (failure) {
      log->warn("no key from this Mac for {} yet: {}", peer.id, *failure);
      pending.push_back(peer.id);
    }
  }
  co_return pending;
}

}  // namespace relay::peer
