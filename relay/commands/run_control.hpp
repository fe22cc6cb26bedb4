#pragma once
// The commands that steer the turn a chat's agent runs: abort it, compact the chat, run a slash
// command, answer the agent's question.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "relay/commands/outcome.hpp"
#include "relay/state/sessions.hpp"

namespace relay::state {
class Capabilities;
}

namespace relay::commands {

boost::asio::awaitable<Outcome> abort(const state::Sessions& sessions, state::Capabilities& capabilities,
                                      ClientCommand command);
boost::asio::awaitable<Outcome> compact(const state::Sessions& sessions, state::Capabilities& capabilities,
                                        ClientCommand command);
boost::asio::awaitable<Outcome> run_slash_command(const state::Sessions& sessions, state::Capabilities& capabilities,
                                                  ClientCommand command);
boost::asio::awaitable<Outcome> extension_ui_response(const state::Sessions& sessions,
                                                      state::Capabilities& capabilities, ClientCommand command);

// Opens the chat and makes one call; the reply comes back wrapped as {"success": true, "data": ...}.
boost::asio::awaitable<Outcome> call_session(const state::Sessions& sessions, state::Capabilities& capabilities,
                                             const std::string& session_id, std::string method, nlohmann::json params,
                                             std::chrono::seconds deadline);
// A call that a client may repeat carries the client's own request id, when it sent one, so that the
// daemon can tell a retry from a new request.
nlohmann::json with_request_id(nlohmann::json params, const std::string& request_id);

// The message a slash command is sent as: "/name" or "/name arguments", or the refusal.
std::expected<std::string, ApiError> slash_command_message(const std::string& name, const std::string& arguments);
// Not blank, and at most 200 bytes as sent.
std::expected<void, ApiError> check_ui_request_id(const std::string& ui_request_id);

}  // namespace relay::commands
