#pragma once
// A chat asked for another chat (its child) as a delegate. The relay tells the daemon that runs the
// requester which child and nonce, and the child's capability when the requester is entitled to one;
// whether the grant takes effect is the daemon's decision, which checks the nonce it issued.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "relay/state/sessions.hpp"

namespace relay::state {
class Capabilities;
}

namespace relay::server {

// Silent on failure; a child capability minted for an entitled requester whose grant failed is revoked
// again unless the child runs.
boost::asio::awaitable<void> grant_delegate(std::string child, std::string requester, std::string nonce,
                                            state::Sessions sessions,
                                            std::shared_ptr<state::Capabilities> capabilities);

}  // namespace relay::server
