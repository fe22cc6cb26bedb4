/*
 * Switches the model or thinking level of a chat through its agent session, then tells the chat's
 * subscribers. A model switch runs as a chain: the backend check, opening the session, a first
 * attempt, a possible reload with a second attempt, and a finishing step that reads back the new
 * state. Both commands write an accepted choice into the chat's pending record, if it has one, and
 * broadcast a settings event. Failures come back as ApiError values, and one that occurs before
 * the session is open ends the command there.
 */
#include "relay/commands/model_settings.hpp"

#include <algorithm>
#include <chrono>

#include "core/models.hpp"
#include "pi/commands.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/commands/open_session.hpp"
#include "relay/hub/hub.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/session_list.hpp"

namespace relay::commands {

namespace {

// Applies to each attempt separately: a switch that needs the retry can wait 30 + 15 + 30 = 75
// seconds on the two attempts and the reload, before the state and levels are read.
constexpr std::chrono::seconds kSetModelDeadline{30};
constexpr std::chrono::seconds kStateDeadline{30};
constexpr std::chrono::seconds kReloadDeadline{15};
constexpr std::chrono::seconds kSetThinkingDeadline{20};
// Searched for anywhere in the agent's error text, so words around it do not matter. If the
// agent's wording changes, the reload and second attempt no longer happen.
constexpr std::string_view kModelNotFound = "Model not found:";

using AgentReply = std::expected<nlohmann::json, pi::error::Error>;

// An empty answer covers three cases alike: the session list could not be read, the chat is not in
// it, or its backend field is empty.
boost::asio::awaitable<std::string> chat_backend(state::SessionList& list, const std::string& session_id) {
  auto sessions = co_await list.sessions_async();
  if (!sessions) co_return "";
  const auto chat = std::ranges::find(*sessions, session_id, &core::session::SessionMeta::id);
  co_return chat == sessions->end() ? "" : chat->backend;
}

// A model of the other agent backend cannot run in this chat. Without a catalogue nothing is checked.
boost::asio::awaitable<std::expected<void, ApiError>> check_backend(const state::Sessions& sessions,
                                                                    const ClientCommand& command) {
  auto catalog = co_await sessions.models->get();
  if (!catalog) co_return std::expected<void, ApiError>{};
  const std::string model_backend{
      core::models::backend_for(catalog->models, {.provider = command.provider, .id = command.model_id})};
  const auto chat = co_await chat_backend(*sessions.list, command.session_id);
  // The empty string stands for Pi on both sides, so a Pi model in a Pi chat compares equal and
  // passes. A chat that was not found also counts as Pi: it takes a Pi model and refuses an
  // OpenCode one.
  if (model_backend == chat) co_return std::expected<void, ApiError>{};
  const auto label = command.provider + "/" + command.model_id;
  if (!model_backend.empty()) {
    co_return std::unexpected(ApiError::bad_request(label + " runs only in OpenCode; start a new chat with it"));
  }
  co_return std::unexpected(
      ApiError::bad_request(label + " runs in Pi, and this chat runs in OpenCode; start a new chat with it"));
}

// Asks the daemon directly instead of going through the sessions.models catalogue that
// check_backend reads. A failed request counts as not listed, which leaves the first attempt's
// error as the answer.
boost::asio::awaitable<bool> daemon_lists(pi::RpcManager& rpc, const ClientCommand& command) {
  auto fresh = co_await rpc.model_catalog();
  if (!fresh) co_return false;
  co_return std::ranges::any_of(fresh->models, [&](const core::models::ModelInfo& model) {
    return model.provider == command.provider && model.id == command.model_id;
  });
}

// The daemon may not have loaded a model added since the chat opened: a reload there lets it try once
// more. `reply` is the first attempt's; the second attempt's replaces it.
boost::asio::awaitable<std::expected<AgentReply, ApiError>> retry_after_reload(const state::Sessions& sessions,
                                                                               state::Capabilities& capabilities,
                                                                               const ClientCommand& command,
                                                                               AgentReply reply) {
  // The order matters: a success or an unrelated error returns before the daemon is asked
  // anything, and a model the daemon does not list either brings no reload.
  if (reply || !reply.error().text().contains(kModelNotFound) || !co_await daemon_lists(*sessions.rpc, command)) {
    co_return reply;
  }
  // Neither a failed reload nor a missing client stops the second attempt; that attempt's own
  // reply decides the result.
  if (const auto client = co_await sessions.rpc->connected_client_for(command.session_id)) {
    nlohmann::json params{{"sessionId", command.session_id}};
    (void)co_await client->call("session.reload", std::move(params), kReloadDeadline);
  }
  // A failed opening goes into the outer expected and a refused setModel into the inner
  // AgentReply, so set_model can answer the first at once and pass the second on to finish_switch.
  auto session = co_await open_session(sessions, capabilities, command.session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return co_await (*session)->call("session.setModel", pi::commands::set_model(command.provider, command.model_id),
                                      kSetModelDeadline);
}

// What follows an accepted "session.setModel": the new state and levels, the pending record and the
// settings event.
boost::asio::awaitable<Outcome> finish_switch(state::Chats& chats, Hub& hub, const ClientCommand& command,
                                              pi::manager::AgentSession& session, AgentReply changed) {
  // A refused switch leaves here, ahead of the pending record and the event, so neither reports a
  // model the agent did not accept.
  if (!changed) co_return std::unexpected(ApiError::from(changed.error()));
  const auto agent_state = co_await session.call("session.state", nlohmann::json::object(), kStateDeadline);
  const auto levels = co_await session.call("session.thinkingLevels", nlohmann::json::object(), kStateDeadline);
  if (!agent_state) co_return std::unexpected(ApiError::from(agent_state.error()));
  if (!levels) co_return std::unexpected(ApiError::from(levels.error()));
  {
    // The inner block releases the lock before the broadcast. Only an existing record is updated;
    // a chat without one gets none.
    auto pending = chats.pending_chats.lock();
    if (const auto chat = pending->find(command.session_id); chat != pending->end()) {
      chat->second.provider = command.provider;
      chat->second.model_id = command.model_id;
    }
  }
  settings_changed(hub, command.session_id);
  co_return nlohmann::json{{"state", *agent_state}, {"levels", *levels}};
}

}  // namespace

void settings_changed(Hub& hub, const std::string& session_id) {
  hub.broadcast({session_id, server_messages::rpc_event(session_id, server_messages::settings_changed_event())});
}

boost::asio::awaitable<Outcome> set_model(const state::Sessions& sessions, state::Capabilities& capabilities, Hub& hub,
                                          ClientCommand command) {
  // Checked first, so a model of the wrong backend is refused without opening a session.
  if (auto fits = co_await check_backend(sessions, command); !fits) co_return std::unexpected(std::move(fits.error()));
  auto session = co_await open_session(sessions, capabilities, command.session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto first = co_await (*session)->call(
      "session.setModel", pi::commands::set_model(command.provider, command.model_id), kSetModelDeadline);
  // A chat that cannot be opened again after the reload answers at once, like one never opened.
  auto last = co_await retry_after_reload(sessions, capabilities, command, std::move(first));
  if (!last) co_return std::unexpected(std::move(last.error()));
  auto outcome = co_await finish_switch(*sessions.chats, hub, command, **session, std::move(*last));
  // Runs whether finish_switch succeeded or failed; the earlier returns skip it.
  co_await sessions.directory->resubscribe();
  co_return outcome;
}

// Has no backend check and no retry, and answers the agent's own reply instead of reading the
// state afterwards.
boost::asio::awaitable<Outcome> set_thinking(const state::Sessions& sessions, state::Capabilities& capabilities,
                                             Hub& hub, ClientCommand command) {
  auto session = co_await open_session(sessions, capabilities, command.session_id);
  if (!session) co_return std::unexpected(std::move(session.error()));
  auto reply = co_await (*session)->call("session.setThinking", pi::commands::set_thinking_level(command.thinking),
                                         kSetThinkingDeadline);
  // Moving *reply takes the JSON out but leaves the expected holding a value, so the test of reply
  // below still tells success from failure.
  Outcome outcome = reply ? Outcome{std::move(*reply)} : std::unexpected(ApiError::from(reply.error()));
  if (reply) {
    {
      auto pending = sessions.chats->pending_chats.lock();
      if (const auto chat = pending->find(command.session_id); chat != pending->end()) {
        chat->second.thinking = command.thinking;
      }
    }
    settings_changed(hub, command.session_id);
  }
  co_await sessions.directory->resubscribe();
  co_return outcome;
}

}  // namespace relay::commands
