#include "relay/commands/organisation.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#include "base/async/task.hpp"
#include "base/text/white_space.hpp"
#include "core/project.hpp"
#include "relay/protocol/server_messages.hpp"

namespace relay::commands {

namespace {

constexpr std::chrono::seconds kCloseDeadline{3};

nlohmann::json preference_json(const core::project::ChatPreference& preference) {
  auto answer = nlohmann::json::object();
  if (preference.pinned) answer["pinned"] = true;
  if (preference.archived) answer["archived"] = true;
  return answer;
}

}  // namespace

nlohmann::json project_hidden_json(bool hidden) {
  return hidden ? nlohmann::json{{"hidden", true}} : nlohmann::json::object();
}

boost::asio::awaitable<Outcome> set_chat_state(SharedState state, ClientCommand command) {
  if (!command.pinned && !command.archived) {
    co_return std::unexpected(ApiError::bad_request("pin or archive state is required"));
  }
  auto sessions = co_await state->sessions_async();
  if (!sessions) co_return std::unexpected(std::move(sessions.error()));
  const auto chat = std::ranges::find(*sessions, command.session_id, &core::session::SessionMeta::id);
  if (chat == sessions->end()) co_return std::unexpected(ApiError::bad_request("session not found"));
  auto changed = state->chat_state->update(chat->id, chat->project_path, command.pinned, command.archived);
  if (!changed) co_return std::unexpected(ApiError::from(changed.error()));
  auto answer = preference_json(*changed);
  co_await state->resubscribe_directory();
  if (command.archived == true && !chat->container) {
    base::async::spawn(co_await boost::asio::this_coro::executor, close_session_task(state, chat->id)).detach();
  }
  co_return answer;
}

boost::asio::awaitable<Outcome> set_project_hidden(SharedState state, ClientCommand command) {
  if (!command.hidden) co_return std::unexpected(ApiError::bad_request("project visibility state is required"));
  const auto key = core::project::project_state_key(command.project_path);
  if (key.empty()) co_return std::unexpected(ApiError::bad_request("project path is required"));
  auto sessions = co_await state->sessions_async();
  if (!sessions) co_return std::unexpected(std::move(sessions.error()));
  const auto belongs = [&](const core::session::SessionMeta& meta) {
    const auto path = base::text::trim_white_space(meta.project_path);
    return !path.empty() && core::project::clean(path) == key;
  };
  if (std::ranges::none_of(*sessions, belongs)) co_return std::unexpected(ApiError::bad_request("project not found"));
  auto hidden = state->chat_state->set_project_hidden(key, *command.hidden);
  if (!hidden) co_return std::unexpected(ApiError::from(hidden.error()));
  co_await state->resubscribe_directory();
  co_return project_hidden_json(*hidden);
}

Outcome set_sidebar_state(state::RelayState& state, const ClientCommand& command) {
  if (!command.sidebar_state) return std::unexpected(ApiError::bad_request("sidebar state is required"));
  if (auto stored = state.chat_state->set_sidebar(*command.sidebar_state); !stored) {
    return std::unexpected(ApiError::from(stored.error()));
  }
  state.hub->broadcast({std::nullopt, server_messages::sidebar_state(*command.sidebar_state)});
  return core::project::to_value(*command.sidebar_state);
}

boost::asio::awaitable<void> close_session_task(SharedState state, std::string session_id) {
  const auto lock = state->topic_lock("session:" + session_id);
  auto held = co_await lock->lock();
  // The drain that still holds the chat answers for it, else the current daemon; none is started for
  // a chat that runs nowhere.
  const auto client = co_await state->rpc->connected_client_for(session_id);
  if (client) {
    nlohmann::json params{{"sessionId", session_id}};
    (void)co_await client->call("session.close", std::move(params), kCloseDeadline);
    client->forget_open_session(session_id);
    state->rpc->items().remove(session_id);
  }
  state->revoke_capability(session_id);
  if (auto page = state->browser->page(session_id)) co_await state->browser->close_page(session_id, std::move(*page));
  if (client) co_await state->resubscribe_directory();
}

}  // namespace relay::commands
