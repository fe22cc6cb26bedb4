/*
 * Carries out the sidebar commands: each checks that its input is present, writes the change
 * through the organisation store, then makes it known by resubscribing the directory or by a hub
 * broadcast, and answers with the resulting state. The commands that name a chat or a project look
 * it up in the session list first, so nothing is stored for an unknown one. Archiving also spawns
 * a detached task that closes the chat's agent session. That task takes its arguments by value,
 * because it can outlive the command that started it.
 */
#include "relay/commands/organisation.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/text/white_space.hpp"
#include "core/project.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/browser/service.hpp"
#include "relay/hub/hub.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/topics.hpp"
#include "store/chat_state.hpp"

namespace relay::commands {

namespace {

constexpr std::chrono::seconds kCloseDeadline{3};

// Only flags that are set are written, so a chat that is neither pinned nor archived answers {}
// and a reader must take a missing key as false.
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

boost::asio::awaitable<Outcome> set_chat_state(const state::Sessions& sessions,
                                               std::shared_ptr<state::Capabilities> capabilities,
                                               std::shared_ptr<browser::BrowserService> browser,
                                               ClientCommand command) {
  if (!command.pinned && !command.archived) {
    co_return std::unexpected(ApiError::bad_request("pin or archive state is required"));
  }
  auto listed = co_await sessions.list->sessions_async();
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto chat = std::ranges::find(*listed, command.session_id, &core::session::SessionMeta::id);
  if (chat == listed->end()) co_return std::unexpected(ApiError::bad_request("session not found"));
  // Both values are handed on as received, so a request may change one and leave the other out;
  // the answer is built from what the store returns.
  auto changed = sessions.chats->organisation->update(chat->id, chat->project_path, command.pinned, command.archived);
  if (!changed) co_return std::unexpected(ApiError::from(changed.error()));
  auto answer = preference_json(*changed);
  co_await sessions.directory->resubscribe();
  // Tests the request and not the stored preference: pinning a chat that is already archived does
  // not close it again. Chats with a container set are not closed here.
  if (command.archived == true && !chat->container) {
    // Detached, so the answer does not wait for the chat's lock or for the close call, which alone
    // may take three seconds.
    base::async::spawn(co_await boost::asio::this_coro::executor,
                       close_session_task(sessions, std::move(capabilities), std::move(browser), chat->id))
        .detach();
  }
  co_return answer;
}

boost::asio::awaitable<Outcome> set_project_hidden(const state::Sessions& sessions, ClientCommand command) {
  // Tests for presence, not for the value: false is a valid request that shows the project again.
  if (!command.hidden) co_return std::unexpected(ApiError::bad_request("project visibility state is required"));
  const auto key = core::project::project_state_key(command.project_path);
  if (key.empty()) co_return std::unexpected(ApiError::bad_request("project path is required"));
  auto listed = co_await sessions.list->sessions_async();
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The listed path is trimmed and cleaned before it is compared with the key, so differences in
  // spelling that clean() removes do not matter. A session with a blank project path matches no
  // project.
  const auto belongs = [&](const core::session::SessionMeta& meta) {
    const auto path = base::text::trim_white_space(meta.project_path);
    return !path.empty() && core::project::clean(path) == key;
  };
  if (std::ranges::none_of(*listed, belongs)) co_return std::unexpected(ApiError::bad_request("project not found"));
  auto hidden = sessions.chats->organisation->set_project_hidden(key, *command.hidden);
  if (!hidden) co_return std::unexpected(ApiError::from(hidden.error()));
  co_await sessions.directory->resubscribe();
  co_return project_hidden_json(*hidden);
}

Outcome set_sidebar_state(state::Chats& chats, Hub& hub, const ClientCommand& command) {
  if (!command.sidebar_state) return std::unexpected(ApiError::bad_request("sidebar state is required"));
  // The store comes first: a layout that could not be saved is not broadcast.
  if (auto stored = chats.organisation->set_sidebar(*command.sidebar_state); !stored) {
    return std::unexpected(ApiError::from(stored.error()));
  }
  hub.broadcast({std::nullopt, server_messages::sidebar_state(*command.sidebar_state)});
  return core::project::to_value(*command.sidebar_state);
}

boost::asio::awaitable<void> close_session_task(state::Sessions sessions,
                                                std::shared_ptr<state::Capabilities> capabilities,
                                                std::shared_ptr<browser::BrowserService> browser,
                                                std::string session_id) {
  // The lock belongs to the chat's topic and is held to the end of the coroutine, so other work
  // that takes this lock waits until the whole close is done.
  const auto lock = sessions.topics->lock(state::session_topic(session_id));
  auto held = co_await lock->lock();
  // The drain that still holds the chat answers for it, else the current daemon; none is started for
  // a chat that runs nowhere.
  const auto client = co_await sessions.rpc->connected_client_for(session_id);
  if (client) {
    nlohmann::json params{{"sessionId", session_id}};
    (void)co_await client->call("session.close", std::move(params), kCloseDeadline);
    // The result of the close call is dropped on purpose, so the chat is forgotten here even when
    // the call failed or ran into its deadline.
    client->forget_open_session(session_id);
    sessions.rpc->items().remove(session_id);
  }
  // Runs with or without a client: a chat that no daemon holds still loses its capability and its
  // browser page.
  capabilities->revoke(session_id);
  if (auto page = browser->page(session_id)) co_await browser->close_page(std::move(page));
  if (client) co_await sessions.directory->resubscribe();
}

}  // namespace relay::commands
