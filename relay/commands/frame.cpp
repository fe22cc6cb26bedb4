#include "relay/commands/frame.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

#include "relay/commands/agent_state.hpp"
#include "relay/commands/container.hpp"
#include "relay/commands/daemon_calls.hpp"
#include "relay/commands/legacy_route.hpp"
#include "relay/commands/mcp_servers.hpp"
#include "relay/commands/model_endpoints.hpp"
#include "relay/commands/model_settings.hpp"
#include "relay/commands/opencode.hpp"
#include "relay/commands/organisation.hpp"
#include "relay/commands/prompt.hpp"
#include "relay/commands/run_control.hpp"
#include "relay/commands/sessions.hpp"
#include "relay/commands/subscriptions.hpp"
#include "relay/commands/windows.hpp"
#include "relay/protocol/server_messages.hpp"

namespace relay::commands {

namespace {

bool listed_in_directory(const nlohmann::json& sessions, const std::string& session_id) {
  if (!sessions.is_array()) return false;
  for (const auto& entry : sessions) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == session_id) return true;
  }
  return false;
}

// Whether the chat is known, else one refresh of the directory; a chat still unknown after it goes on
// to its handler, which reports it.
boost::asio::awaitable<std::expected<void, ApiError>> check_presence(SharedState state, const std::string& session_id) {
  if (state->pending(session_id)) co_return std::expected<void, ApiError>{};
  if (state->rpc->is_running(session_id)) co_return std::expected<void, ApiError>{};
  const auto directory = state->directory_value();
  const auto sessions = directory.find("sessions");
  if (sessions != directory.end() && listed_in_directory(*sessions, session_id)) {
    co_return std::expected<void, ApiError>{};
  }
  auto refreshed = co_await state->refresh_directory();
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<Outcome> dispatch(SharedState state, SharedConnection connection, ClientCommand command) {
  switch (command.type) {
    case CommandKind::subscribe:
      co_return subscribe(*state, *connection, command);
    case CommandKind::subscribe_transcript:
      co_return co_await subscribe_transcript(state, connection, std::move(command));
    case CommandKind::unsubscribe_transcript:
      co_return co_await unsubscribe_transcript(state, connection, std::move(command));
    case CommandKind::create_session:
      co_return co_await create_session(state, std::move(command));
    case CommandKind::fork_session:
      co_return co_await fork_session(state, std::move(command));
    case CommandKind::prompt:
    case CommandKind::prompt_with_documents:
      co_return co_await prompt(state, std::move(command));
    case CommandKind::abort:
      co_return co_await abort(state, std::move(command));
    case CommandKind::compact:
      co_return co_await compact(state, std::move(command));
    case CommandKind::run_slash_command:
      co_return co_await run_slash_command(state, std::move(command));
    case CommandKind::extension_ui_response:
      co_return co_await extension_ui_response(state, std::move(command));
    case CommandKind::transcript_image:
      co_return co_await transcript_image(state, std::move(command));
    case CommandKind::list_windows:
      co_return list_windows(*state, command);
    case CommandKind::preview_window:
      co_return preview_window(*state, command);
    case CommandKind::create_window_reference:
      co_return create_window_reference(*state, command);
    case CommandKind::request_window_accessibility:
      co_return request_window_accessibility(*state);
    case CommandKind::list_directories:
      co_return list_directories(command);
    case CommandKind::get_session_stats:
      co_return co_await get_session_stats(state, std::move(command));
    case CommandKind::get_agent_state:
      co_return co_await get_agent_state(state, std::move(command));
    case CommandKind::get_commands:
      co_return co_await get_commands(state, std::move(command));
    case CommandKind::set_chat_state:
      co_return co_await set_chat_state(state, std::move(command));
    case CommandKind::set_project_hidden:
      co_return co_await set_project_hidden(state, std::move(command));
    case CommandKind::set_sidebar_state:
      co_return set_sidebar_state(*state, command);
    case CommandKind::set_model:
      co_return co_await set_model(state, std::move(command));
    case CommandKind::set_thinking:
      co_return co_await set_thinking(state, std::move(command));
    case CommandKind::mcp_servers:
      co_return co_await mcp_servers(state, std::move(command));
    case CommandKind::mcp_set_enabled:
      co_return co_await mcp_set_enabled(state, std::move(command));
    case CommandKind::mcp_set_tools:
      co_return co_await mcp_set_tools(state, std::move(command));
    case CommandKind::mcp_set_access:
      co_return co_await mcp_set_access(state, std::move(command));
    case CommandKind::mcp_add:
      co_return co_await mcp_add(state, std::move(command));
    case CommandKind::mcp_remove:
      co_return co_await mcp_remove(state, std::move(command));
    case CommandKind::mcp_catalog:
      co_return mcp_catalog(*state);
    case CommandKind::gmail_set_client:
      co_return gmail_set_client(*state, command);
    case CommandKind::mcp_login:
      co_return co_await mcp_server_action(state, std::move(command), "mcp.login");
    case CommandKind::mcp_logout:
      co_return co_await mcp_server_action(state, std::move(command), "mcp.logout");
    case CommandKind::mcp_reconnect:
      co_return co_await mcp_server_action(state, std::move(command), "mcp.reconnect");
    case CommandKind::mcp_complete_login:
      co_return co_await mcp_complete_login(state, std::move(command));
    case CommandKind::mcp_cancel_login:
      co_return co_await mcp_cancel_login(state, std::move(command));
    case CommandKind::discover_model_endpoint:
      co_return co_await discover_model_endpoint(state, std::move(command));
    case CommandKind::save_model_endpoint:
      co_return co_await save_model_endpoint(state, std::move(command));
    case CommandKind::opencode_status:
      co_return co_await opencode_status_command(state);
    case CommandKind::opencode_connect:
      co_return co_await opencode_connect(state, std::move(command));
    case CommandKind::opencode_set_models:
      co_return co_await opencode_set_models(state, std::move(command));
    case CommandKind::opencode_disconnect:
      co_return co_await opencode_disconnect(state, std::move(command));
    case CommandKind::unknown:
      co_return std::unexpected(ApiError::bad_request("unknown command"));
    default:
      co_return not_available(command.type);
  }
}

}  // namespace

Outcome not_available(CommandKind kind) {
  return std::unexpected(ApiError{500, std::string(command_kind_name(kind)) + " is not available in this build"});
}

bool chat_bound(CommandKind kind) {
  switch (kind) {
    case CommandKind::get_session_stats:
    case CommandKind::get_agent_state:
    case CommandKind::get_commands:
    case CommandKind::prompt:
    case CommandKind::prompt_with_documents:
    case CommandKind::abort:
    case CommandKind::compact:
    case CommandKind::run_slash_command:
    case CommandKind::extension_ui_response:
    case CommandKind::set_model:
    case CommandKind::set_thinking:
    case CommandKind::mcp_servers:
    case CommandKind::mcp_set_enabled:
    case CommandKind::mcp_set_tools:
    case CommandKind::mcp_set_access:
    case CommandKind::mcp_add:
    case CommandKind::mcp_remove:
      return true;
    default:
      return false;
  }
}

boost::asio::awaitable<Outcome> execute(SharedState state, SharedConnection connection, ClientCommand command) {
  if (chat_bound(command.type)) {
    auto present = co_await check_presence(state, command.session_id);
    if (!present) co_return std::unexpected(std::move(present.error()));
    if (const auto container = state->container_of(command.session_id)) {
      co_return co_await container_command(*state, command, *container);
    }
  }
  if (legacy_route(command.type)) {
    if (auto agent = co_await state->legacy->agent_for(command.session_id)) {
      co_return co_await answer_on_legacy_agent(std::move(agent), command);
    }
  }
  co_return co_await dispatch(std::move(state), std::move(connection), std::move(command));
}

boost::asio::awaitable<void> handle_command(SharedState state, SharedConnection connection, ClientCommand command) {
  const auto outcome = co_await execute(state, connection, command);
  auto response = outcome ? server_messages::response_ok(command.request_id, *outcome)
                          : server_messages::response_error(command.request_id, outcome.error().message);
  state->hub->send_to(connection->client_id(), {std::nullopt, std::move(response)});
}

}  // namespace relay::commands
