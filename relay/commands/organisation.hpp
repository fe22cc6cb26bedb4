#pragma once
// The commands that organise the sidebar: pin or archive a chat, hide a project, store the sidebar's
// own layout. Archiving also closes the chat's agent session, in the background.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay {
class Hub;
}
namespace relay::browser {
class BrowserService;
}
namespace relay::state {
class Capabilities;
class Chats;
}  // namespace relay::state

namespace relay::commands {

boost::asio::awaitable<Outcome> set_chat_state(const state::Sessions& sessions,
                                               std::shared_ptr<state::Capabilities> capabilities,
                                               std::shared_ptr<browser::BrowserService> browser, ClientCommand command);
boost::asio::awaitable<Outcome> set_project_hidden(const state::Sessions& sessions, ClientCommand command);
Outcome set_sidebar_state(state::Chats& chats, Hub& hub, const ClientCommand& command);

nlohmann::json project_hidden_json(bool hidden);

// Closes the archived chat in the daemon that holds it and forgets it everywhere; reports nothing.
boost::asio::awaitable<void> close_session_task(state::Sessions sessions,
                                                std::shared_ptr<state::Capabilities> capabilities,
                                                std::shared_ptr<browser::BrowserService> browser,
                                                std::string session_id);

}  // namespace relay::commands
