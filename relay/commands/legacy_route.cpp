/*
 * Turns a command for a chat on an older agent into a pi::commands line or request and sends it to
 * that agent. legacy_route tells which kinds are taken, and answer_on_legacy_agent switches over
 * the same three. An error from the agent is passed up unchanged.
 */
#include "relay/commands/legacy_route.hpp"

#include "pi/commands.hpp"
#include "relay/commands/agent_state.hpp"
#include "relay/commands/run_control.hpp"

namespace relay::commands {

// Keep in step with the switch below: a kind added here without a case there is answered by
// not_available.
bool legacy_route(CommandKind kind) {
  return kind == CommandKind::abort || kind == CommandKind::extension_ui_response ||
         kind == CommandKind::get_agent_state;
}

boost::asio::awaitable<Outcome> answer_on_legacy_agent(std::shared_ptr<legacy_hosts::Agent> agent,
                                                       const ClientCommand& command) {
  switch (command.type) {
    case CommandKind::extension_ui_response: {
      // The result is false when the ID is refused, so this branch holds the error despite the
      // variable's name.
      if (auto invalid = check_ui_request_id(command.ui_request_id); !invalid) {
        co_return std::unexpected(std::move(invalid.error()));
      }
      const auto answer = pi::commands::UiAnswer::from_parts(command.cancelled, command.confirmed, command.value);
      auto line = pi::commands::extension_ui_response(command.ui_request_id, answer);
      auto sent = co_await agent->send_line(line);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      // No reply is awaited for this line, unlike the requests below, so the answer tells only
      // that it was sent.
      co_return nlohmann::json{{"sent", true}};
    }
    case CommandKind::abort: {
      auto abort = pi::commands::abort();
      auto reply = co_await agent->request(std::move(abort));
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      co_return std::move(*reply);
    }
    case CommandKind::get_agent_state: {
      auto agent_state = co_await agent->request(pi::commands::get_state());
      if (!agent_state) co_return std::unexpected(std::move(agent_state.error()));
      // An older agent may not know the levels request; the rest of its state still answers.
      auto levels = co_await agent->request(pi::commands::get_available_thinking_levels());
      // Either part becomes null when its reply has no "data", and the levels also when their
      // request failed.
      co_return agent_state_json(agent_state->value("data", nlohmann::json()),
                                 levels ? levels->value("data", nlohmann::json()) : nlohmann::json());
    }
    default:
      co_return not_available(command.type);
  }
}

}  // namespace relay::commands
