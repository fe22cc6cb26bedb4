#pragma once
// Gives every peer of the machine group that has no key from this Mac yet its own access key: the key
// is pushed to the peer's key route and, once the peer has taken it, its digest is recorded as the
// peer's "paired" device. Runs are serialised, so a peer always holds the key whose digest this Mac
// recorded.
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "relay/peer/client.hpp"
#include "store/group.hpp"

namespace relay::state {
class Access;
}

namespace relay::peer {

// The machine IDs of the peers that still have no key from this Mac after the run, in the group's
// order. A pending peer keeps nothing of the run: the next run makes it a new key.
boost::asio::awaitable<std::vector<std::string>> issue_keys(state::Access& access, store::GroupStore& group,
                                                            const PeerClient& peers, std::string own_id);

// The URL of a peer's key route for this Mac.
std::string key_route(std::string_view peer_url, std::string_view own_id);

}  // namespace relay::peer
