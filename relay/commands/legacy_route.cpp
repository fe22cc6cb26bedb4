#include "relay/commands/legacy_route.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/json/write.hpp"
#include "base/os_error.hpp"
#include "pi/commands.hpp"
#include "relay/commands/run_control.hpp"

namespace relay::commands {

namespace {

// One JSON line, written whole before another writer may start; no reply is awaited.
boost::asio::awaitable<std::expected<void, ApiError>> send_line(legacy_hosts::Agent& agent,
                                                                const nlohmann::json& value) {
  auto line = base::json::dump(value) + "\n";
  const auto held = co_await agent.writer.lock();
  auto [error, written] = co_await boost::asio::async_write(*agent.connection, boost::asio::buffer(line),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)written;
  if (error) co_return std::unexpected(ApiError{500, base::os_error_text(error)});
  co_return std::expected<void, ApiError>{};
}

}  // namespace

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
      auto sent = co_await send_line(*agent, pi::commands::extension_ui_response(command.ui_request_id, answer));
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_return nlohmann::json{{"sent", true}};
    }
    case CommandKind::abort: {
      auto sent = co_await send_line(*agent, pi::commands::abort());
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      co_return std::nullopt;
    }
    default:
      co_return not_available(command.type);
  }
}

}  // namespace relay::commands
