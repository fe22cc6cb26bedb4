#pragma once
// The commands that organise the sidebar: pin or archive a chat, hide a project, store the sidebar's
// own layout. Archiving also closes the chat's agent session, in the background.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "relay/commands/frame.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> set_chat_state(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> set_project_hidden(SharedState state, ClientCommand command);
Outcome set_sidebar_state(state::RelayState& state, const ClientCommand& command);

nlohmann::json project_hidden_json(bool hidden);

// Closes the archived chat in the daemon that holds it and forgets it everywhere; reports nothing.
boost::asio::awaitable<void> close_session_task(SharedState state, std::string session_id);

}  // namespace relay::commands
