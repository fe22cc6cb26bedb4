/*
 * Takes one client command from arrival to response. handle_command runs execute and sends its
 * outcome to the client under the command's request id. Inside execute, a command bound to a chat
 * first has the chat's presence checked and is answered separately if the chat runs in a
 * container; after that some kinds may go to a legacy agent, and what remains reaches dispatch,
 * which picks the handler. The order matters, because each stage can end the command before the
 * next one sees it.
 */
#include "relay/commands/frame.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

#include "relay/commands/agent_state.hpp"
#include "relay/commands/catch_up.hpp"
#include "relay/commands/connection.hpp"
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
#include "relay/hub/hub.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/access.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/settings.hpp"

namespace relay::commands {

namespace {

// Tolerates a malformed directory: a value that is not an array counts as not listing the chat,
// and entries that are not objects or have no string id are passed over. The string test must
// precede get_ref, which throws on another type.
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
boost::asio::awaitable<std::expected<void, ApiError>> check_presence(const state::Sessions& sessions,
                                                                     const std::string& session_id) {
  // The checks that need no waiting come first, so a pending, running or listed chat does not cost
  // a directory refresh.
  if (sessions.chats->pending(session_id)) co_return std::expected<void, ApiError>{};
  if (sessions.rpc->is_running(session_id)) co_return std::expected<void, ApiError>{};
  // The iterator below points into this value, so it has to be kept in a local for as long as the
  // iterator is used. A directory without "sessions" leads to a refresh.
  const auto directory = sessions.directory->value();
  const auto listed = directory.find("sessions");
  if (listed != directory.end() && listed_in_directory(*listed, session_id)) {
    co_return std::expected<void, ApiError>{};
  }
  auto refreshed = co_await sessions.directory->refresh();
  // A failed refresh ends the command with that error, and its handler does not run.
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  // Posting to the coroutine's own executor puts it at the back of the queue, so work already
  // waiting there gets its turn before the handler looks for the chat.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return std::expected<void, ApiError>{};
}

// Handlers that are coroutines receive the command by move and own it while they are suspended.
// The synchronous ones borrow it, which is enough because they finish before this function
// returns.
boost::asio::awaitable<Outcome> dispatch(state::RelayState& state, Connection& connection, ClientCommand command) {
  const auto& sessions = state.sessions;
  const auto& features = state.features;
  // These references are formed for every kind, even where the handler does not use them, so
  // access, its capabilities, the hub and the RPC manager must be set before the first command
  // arrives.
  auto& capabilities = *state.access->capabilities;
  auto& hub = *state.hub;
  auto& rpc = *sessions.rpc;
  switch (command.type) {
    case CommandKind::subscribe:
      co_return subscribe(hub, connection, command);
    case CommandKind::subscribe_transcript:
      co_return co_await subscribe_transcript(sessions, hub, *state.live, connection, std::move(command));
    case CommandKind::unsubscribe_transcript:
      co_return co_await unsubscribe_transcript(*sessions.transcripts, hub, connection, std::move(command));
    case CommandKind::create_session:
      co_return co_await create_session(sessions, capabilities, std::move(command));
    case CommandKind::fork_session:
      co_return co_await fork_session(sessions, std::move(command));
    // Both kinds share one handler; the command keeps its type, so the two can still be told apart
    // there.
    case CommandKind::prompt:
    case CommandKind::prompt_with_documents:
      co_return co_await prompt(sessions, capabilities, features, state.settings->paths.support, std::move(command));
    case CommandKind::abort:
      co_return co_await abort(sessions, capabilities, std::move(command));
    case CommandKind::compact:
      co_return co_await compact(sessions, capabilities, std::move(command));
    case CommandKind::run_slash_command:
      co_return co_await run_slash_command(sessions, capabilities, std::move(command));
    case CommandKind::extension_ui_response:
      co_return co_await extension_ui_response(sessions, capabilities, std::move(command));
    case CommandKind::transcript_image:
      co_return co_await transcript_image(rpc, std::move(command));
    case CommandKind::list_windows:
      co_return list_windows(features.windows.get(), command);
    case CommandKind::preview_window:
      co_return preview_window(features.windows.get(), command);
    case CommandKind::create_window_reference:
      co_return create_window_reference(features.windows.get(), command);
    case CommandKind::request_window_accessibility:
      co_return request_window_accessibility(features.windows.get());
    case CommandKind::list_directories:
      co_return list_directories(command);
    case CommandKind::get_session_stats:
      co_return co_await get_session_stats(rpc, std::move(command));
    case CommandKind::get_agent_state:
      co_return co_await get_agent_state(sessions, std::move(command));
    case CommandKind::get_commands:
      co_return co_await get_commands(sessions, std::move(command));
    case CommandKind::set_chat_state:
      co_return co_await set_chat_state(sessions, state.access->capabilities, features.browser, std::move(command));
    case CommandKind::set_project_hidden:
      co_return co_await set_project_hidden(sessions, std::move(command));
    case CommandKind::set_sidebar_state:
      co_return set_sidebar_state(*sessions.chats, hub, command);
    case CommandKind::set_model:
      co_return co_await set_model(sessions, capabilities, hub, std::move(command));
    case CommandKind::set_thinking:
      co_return co_await set_thinking(sessions, capabilities, hub, std::move(command));
    case CommandKind::mcp_servers:
      co_return co_await mcp_servers(sessions, std::move(command));
    case CommandKind::mcp_set_enabled:
      co_return co_await mcp_set_enabled(sessions, std::move(command));
    case CommandKind::mcp_set_tools:
      co_return co_await mcp_set_tools(sessions, std::move(command));
    case CommandKind::mcp_set_access:
      co_return co_await mcp_set_access(sessions, std::move(command));
    case CommandKind::mcp_add:
      co_return co_await mcp_add(sessions, features, state.access->port(state.settings->config.port), std::move(command));
    case CommandKind::mcp_remove:
      co_return co_await mcp_remove(sessions, std::move(command));
    case CommandKind::mcp_catalog:
      // Both features are dereferenced without a test, here and for gmail_set_client, so they must
      // exist by the time commands are handled.
      co_return mcp_catalog(*features.gmail, *features.mcp_settings);
    case CommandKind::gmail_set_client:
      co_return gmail_set_client(*features.gmail, *features.mcp_settings, command);
    // Login, logout and reconnect differ just in the daemon method name they pass to the shared
    // handler.
    case CommandKind::mcp_login:
      co_return co_await mcp_server_action(sessions, std::move(command), "mcp.login");
    case CommandKind::mcp_logout:
      co_return co_await mcp_server_action(sessions, std::move(command), "mcp.logout");
    case CommandKind::mcp_reconnect:
      co_return co_await mcp_server_action(sessions, std::move(command), "mcp.reconnect");
    case CommandKind::mcp_complete_login:
      co_return co_await mcp_complete_login(rpc, std::move(command));
    case CommandKind::mcp_cancel_login:
      co_return co_await mcp_cancel_login(rpc, std::move(command));
    case CommandKind::discover_model_endpoint:
      co_return co_await discover_model_endpoint(state.settings->timings, std::move(command));
    case CommandKind::save_model_endpoint:
      co_return co_await save_model_endpoint(sessions, std::move(command));
    case CommandKind::opencode_status:
      co_return co_await opencode_status_command(sessions);
    case CommandKind::opencode_connect:
      co_return co_await opencode_connect(sessions, *state.settings, std::move(command));
    case CommandKind::opencode_set_models:
      co_return co_await opencode_set_models(sessions, std::move(command));
    case CommandKind::opencode_disconnect:
      co_return co_await opencode_disconnect(sessions, std::move(command));
    // The switch has no default, so a compiler that warns about unhandled enumerators can point to
    // a new kind that has no handler yet. An unknown kind leaves the switch and is answered as a
    // bad request.
    case CommandKind::unknown:
      break;
  }
  co_return std::unexpected(ApiError::bad_request("unknown command"));
}

}  // namespace

// Builds the error for a command this build does not offer: status 500, with the kind's name in
// the message.
Outcome not_available(CommandKind kind) {
  return std::unexpected(ApiError{500, std::string(command_kind_name(kind)) + " is not available in this build"});
}

// Decides which kinds get the presence check and the container answer in execute. A kind not
// listed gives false and skips both, so a new command that acts on an agent's chat belongs here;
// otherwise it would go on towards dispatch even for a chat in a container.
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

// The shared pointers are taken by value so that the state and the connection outlive each
// suspension; dispatch and the handlers below work with plain references to them.
boost::asio::awaitable<Outcome> execute(std::shared_ptr<state::RelayState> state,
                                        std::shared_ptr<Connection> connection, ClientCommand command) {
  const auto& sessions = state->sessions;
  if (chat_bound(command.type)) {
    auto present = co_await check_presence(sessions, command.session_id);
    if (!present) co_return std::unexpected(std::move(present.error()));
    // Container chats are settled here, ahead of the legacy route and dispatch. A prompt to such a
    // chat gets the read-only message, while an abort stops its containers.
    if (const auto container = sessions.list->container_of(command.session_id)) {
      co_return co_await container_command(state->settings->container_tools, command, *container);
    }
  }
  // This test does not depend on chat_bound, so a kind can pass through both stages. When no
  // legacy agent is found for the chat, the command carries on to dispatch as usual.
  if (legacy_route(command.type)) {
    if (auto agent = co_await sessions.legacy->agent_for(command.session_id)) {
      co_return co_await answer_on_legacy_agent(std::move(agent), command);
    }
  }
  co_return co_await dispatch(*state, *connection, std::move(command));
}

boost::asio::awaitable<void> handle_command(std::shared_ptr<state::RelayState> state,
                                            std::shared_ptr<Connection> connection, ClientCommand command) {
  // The command is copied into execute, not moved, because its request id is still needed for the
  // response.
  const auto outcome = co_await execute(state, connection, command);
  // A failure sends just the error's message; its status is not passed on. Either way the request
  // id is included, so the client can match the response to its command.
  auto response = outcome ? server_messages::response_ok(command.request_id, *outcome)
                          : server_messages::response_error(command.request_id, outcome.error().message);
  // The response is addressed by client id through the hub, and the shared connection keeps that
  // id available even if the socket has closed in the meantime.
  state->hub->send_to(connection->client_id(), {std::nullopt, std::move(response)});
}

}  // namespace relay::commands
