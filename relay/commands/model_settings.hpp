#pragma once
// The commands that change a running chat's model and thinking level.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "relay/commands/frame.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> set_model(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> set_thinking(SharedState state, ClientCommand command);

// Tells the chat's subscribers that its settings changed.
void settings_changed(state::RelayState& state, const std::string& session_id);

}  // namespace relay::commands
