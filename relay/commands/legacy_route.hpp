#pragma once
// Commands for a chat that an agent of the previous version still carries: they go to that agent
// instead of the agent daemon.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "relay/commands/outcome.hpp"
#include "relay/legacy_hosts/agent.hpp"

namespace relay::commands {

// "abort", "extension_ui_response" and "get_agent_state".
bool legacy_route(CommandKind kind);

boost::asio::awaitable<Outcome> answer_on_legacy_agent(std::shared_ptr<legacy_hosts::Agent> agent,
                                                       const ClientCommand& command);

}  // namespace relay::commands
