#pragma once
// The commands that change a running chat's model and thinking level.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay {
class Hub;
}
namespace relay::state {
class Capabilities;
}

namespace relay::commands {

boost::asio::awaitable<Outcome> set_model(const state::Sessions& sessions, state::Capabilities& capabilities, Hub& hub,
                                          ClientCommand command);
boost::asio::awaitable<Outcome> set_thinking(const state::Sessions& sessions, state::Capabilities& capabilities,
                                             Hub& hub, ClientCommand command);

// Tells the chat's subscribers that its settings changed.
void settings_changed(Hub& hub, const std::string& session_id);

}  // namespace relay::commands
