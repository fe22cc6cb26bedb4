#pragma once
// The routes through which the other Macs of the machine group join this Mac's group, leave it, tell
// this Mac the key to call them with and announce their new names. A paired Mac calls with the key
// this Mac issued it, so it is the device whose ID is its machine ID; this Mac itself is "local".
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "store/group.hpp"

namespace relay::state {
class Access;
}

namespace relay::routes::group {

// POST /api/group/join: the pairing secret is the only credential.
boost::asio::awaitable<base::http::Response> join(state::Access& access, base::http::Request& request);
// DELETE /api/group/peers/{id}
boost::asio::awaitable<base::http::Response> remove_peer(state::Access& access, base::http::Request& request);
// POST /api/group/peers/{id}/key
boost::asio::awaitable<base::http::Response> update_peer_key(state::Access& access, base::http::Request& request);
// POST /api/group/peers/{id}/name
boost::asio::awaitable<base::http::Response> update_peer_name(state::Access& access, base::http::Request& request);

// Only the paired Mac itself may change what this Mac stores about it once this Mac has issued it a
// key; before that, only this Mac ("local") may. Never for a machine that is not a peer.
bool may_update_peer_key(state::Access& access, const store::GroupStore& group, std::string_view caller,
                         std::string_view machine_id);

}  // namespace relay::routes::group
