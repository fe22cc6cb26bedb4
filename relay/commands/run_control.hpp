#pragma once
// The commands that steer the turn a chat's agent runs: abort it, compact the chat, run a slash
// command, answer the agent's question.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "relay/commands/frame.hpp"

namespace relay::commands {

boost::asio::awaitable<Outcome> abort(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> compact(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> run_slash_command(SharedState state, ClientCommand command);
boost::asio::awaitable<Outcome> extension_ui_response(SharedState state, ClientCommand command);

// Opens the chat and makes one call; the reply comes back wrapped as {"success": true, "data": ...}.
boost::asio::awaitable<Outcome> call_session(SharedState state, const std::string& session_id, std::string method,
                                             nlohmann::json params, std::chrono::seconds deadline);
// A call that a client may repeat carries the client's own request id, when it sent one, so that the
// daemon can tell a retry from a new request.
nlohmann::json with_request_id(nlohmann::json params, const std::string& request_id);

// The message a slash command is sent as: "/name" or "/name arguments", or the refusal.
std::expected<std::string, ApiError> slash_command_message(const std::string& name, const std::string& arguments);
// Not blank, and at most 200 bytes as sent.
std::expected<void, ApiError> check_ui_request_id(const std::string& ui_request_id);

}  // namespace relay::commands
