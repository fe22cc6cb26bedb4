#include "relay/commands/legacy_route.hpp"

#include "pi/commands.hpp"
#include "relay/commands/run_control.hpp"

namespace relay::commands {

bool legacy_route(CommandKind kind) {
  return kind == CommandKind::abort || kind == CommandKind::extension_ui_response ||
         kind == CommandKind::get_agent_state;
}

boost::asio::awaitable<Outcome> answer_on_legacy_agent(std::shared_ptr<legacy_hosts::Agent> agent,
                                                       const ClientCommand& command) {
  switch (command.type) {
    case CommandKind::extension_ui_response: {
      if (auto invalid = check_ui_request_id(command.ui_request_id); !invalid) {
        co_return std::unexpected(std::move(invalid.error()));
      }
      const auto answer = pi::commands::UiAnswer::from_parts(command.cancelled, command.confirmed, command.value);
      auto line = pi::commands::extension_ui_response(command.ui_request_id, answer);
      auto sent = co_await agent->send_line(line);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_return nlohmann::json{{"sent", true}};
    }
    case CommandKind::abort: {
      auto abort = pi::commands::abort();
      auto reply = co_await agent->request(std::move(abort));
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      co_return std::move(*reply);
    }
    default:
      co_return not_available(command.type);
  }
}

}  // namespace relay::commands
