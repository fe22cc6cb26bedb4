#pragma once
// Commands that are one agent daemon call each and that the frame answers itself.
#include <boost/asio/awaitable.hpp>

#include "relay/commands/outcome.hpp"

namespace pi {
class RpcManager;
}

namespace relay::commands {

boost::asio::awaitable<Outcome> transcript_image(pi::RpcManager& rpc, ClientCommand command);

}  // namespace relay::commands
