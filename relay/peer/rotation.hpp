#pragma once
// Replacing this Mac's relay master key: the key the desktop application and this Mac's own entry of
// the machine group call the relay with.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "relay/error.hpp"
#include "relay/peer/client.hpp"
#include "store/group.hpp"
#include "store/secret_store.hpp"

namespace relay::state {
class Access;
}

namespace relay::peer {

// Pushes the peers their keys first (whatever stays pending), then makes the new key and puts it in
// the secret store, in force at the relay (browser devices revoked, tickets and cookies cleared) and
// in the group. When the relay or the group cannot take it, the old key is put back in the relay and
// the secret store, so the key the desktop reads is always one the running relay accepts.
boost::asio::awaitable<std::expected<std::string, ApiError>> rotate_token(state::Access& access,
                                                                          store::GroupStore& group,
                                                                          const PeerClient& peers, std::string own_id,
                                                                          store::SecretStore& secrets);

}  // namespace relay::peer
