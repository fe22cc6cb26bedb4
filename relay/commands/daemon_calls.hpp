#pragma once
// Commands that are one agent daemon call each and that the frame answers itself.
#include <boost/asio/awaitable.hpp>

#include "relay/commands/frame.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> transcript_image(SharedState state, ClientCommand command);

}  // namespace relay::commands
