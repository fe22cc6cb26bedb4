/*
 * Answers questions about a chat's agent, mostly by a call to the agent daemon through the client
 * that the RPC manager gives for the session. The state question first checks whether the chat is
 * running; if it is not, the answer is built from the chat's summary and the model catalogue, and
 * the daemon is asked when that summary is not enough. Both routes produce the same five members,
 * so a client reads them alike.
 */
#include "relay/commands/agent_state.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "base/json/members.hpp"
#include "core/slash_command.hpp"
#include "pi/commands.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "pi/success_envelope.hpp"
#include "relay/commands/mcp_folder.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/session_list.hpp"

namespace relay::commands {

using base::json::flag_or;
using base::json::member_or_null;

namespace {

constexpr std::chrono::seconds kStatsDeadline{20};
constexpr std::chrono::seconds kStateDeadline{15};
constexpr std::chrono::seconds kCommandsDeadline{30};
constexpr std::string_view kDefaultLevels[] = {"off", "minimal", "low", "medium", "high"};

// Getting the client and making the call can each fail, and both errors become an ApiError. The
// deadline is handed to the call alone, so waiting for the client is not covered by it.
boost::asio::awaitable<Outcome> call_holder(pi::RpcManager& rpc, const std::string& session_id, std::string method,
                                            nlohmann::json params, std::chrono::seconds deadline) {
  auto client = co_await rpc.client_for_session(session_id);
  if (!client) co_return std::unexpected(ApiError::from(client.error()));
  auto reply = co_await (*client)->call(std::move(method), std::move(params), deadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  co_return std::move(*reply);
}

// The two calls run one after the other, each with its own 15 seconds. If either fails, its error
// is the whole answer; a state without levels is not sent.
boost::asio::awaitable<Outcome> state_from_daemon(pi::RpcManager& rpc, const std::string& session_id) {
  const nlohmann::json params{{"sessionId", session_id}};
  auto agent_state = co_await call_holder(rpc, session_id, "session.state", params, kStateDeadline);
  if (!agent_state) co_return agent_state;
  auto levels = co_await call_holder(rpc, session_id, "session.thinkingLevels", params, kStateDeadline);
  if (!levels) co_return levels;
  // The second dereference reaches the JSON inside the outcome, which call_holder puts there on
  // every success.
  co_return agent_state_json(**agent_state, **levels);
}

// A chat that runs nowhere is answered from its summary and the catalogue; no agent is started.
boost::asio::awaitable<std::optional<nlohmann::json>> state_from_summary(const state::Sessions& sessions,
                                                                         const std::string& session_id) {
  auto listed = co_await sessions.list->sessions_async();
  // An empty result is not an error: it tells get_agent_state to ask the daemon instead.
  if (!listed) co_return std::nullopt;
  const auto chat = std::ranges::find(*listed, session_id, &core::session::SessionMeta::id);
  // Without both a provider and a model id the summary cannot name the model, so it is not used at
  // all.
  if (chat == listed->end() || chat->provider.empty() || chat->model_id.empty()) co_return std::nullopt;
  // A chat with no stored level reports null, not an empty string.
  const auto thinking = chat->thinking.empty() ? nlohmann::json() : nlohmann::json(chat->thinking);
  // Both flags can be fixed at false because the caller comes here just for a chat that is not
  // running.
  nlohmann::json answer{{"model", {{"provider", chat->provider}, {"id", chat->model_id}}},
                        {"thinkingLevel", thinking},
                        {"levels", nlohmann::json::array()},
                        {"isStreaming", false},
                        {"isCompacting", false}};
  const auto catalog = co_await sessions.models->get();
  const core::models::ModelInfo* model = nullptr;
  if (catalog) {
    // Provider and id must both match, since two providers can offer a model under the same id.
    const auto found = std::ranges::find_if(catalog->models, [&](const core::models::ModelInfo& entry) {
      return entry.provider == chat->provider && entry.id == chat->model_id;
    });
    // The pointer refers into the catalogue, so catalog has to stay in scope until the last use of
    // model.
    if (found != catalog->models.end()) model = &*found;
  }
  // An unreadable catalogue and a model it does not list end up here alike: the five default
  // levels are offered, and a stored level is reported unchanged even if it is not among them.
  if (model == nullptr) {
    for (const auto level : kDefaultLevels) answer["levels"].push_back(level);
    co_return answer;
  }
  for (const auto level : model->thinking_levels()) answer["levels"].push_back(level);
  // With a known model the stored level first goes through that model's clamp; with no stored
  // level the null from above stays.
  if (!chat->thinking.empty()) answer["thinkingLevel"] = model->clamp_thinking_level(chat->thinking);
  co_return answer;
}

}  // namespace

// Missing members become null and missing flags false, so the answer keeps its shape whatever the
// agent left out. Of the model, just the provider and id are passed on; a model that is not an
// object becomes null.
nlohmann::json agent_state_json(const nlohmann::json& agent_state, const nlohmann::json& levels) {
  const auto model = member_or_null(agent_state, "model");
  return {{"model", model.is_object() ? nlohmann::json{{"provider", member_or_null(model, "provider")},
                                                       {"id", member_or_null(model, "id")}}
                                      : nlohmann::json()},
          {"thinkingLevel", member_or_null(agent_state, "thinkingLevel")},
          {"levels", member_or_null(levels, "levels")},
          {"isStreaming", flag_or(agent_state, "isStreaming", false)},
          {"isCompacting", flag_or(agent_state, "isCompacting", false)}};
}

boost::asio::awaitable<Outcome> get_session_stats(pi::RpcManager& rpc, ClientCommand command) {
  nlohmann::json params{{"sessionId", command.session_id}};
  co_return co_await call_holder(rpc, command.session_id, "session.stats", std::move(params), kStatsDeadline);
}

boost::asio::awaitable<Outcome> get_agent_state(const state::Sessions& sessions, ClientCommand command) {
  if (!sessions.rpc->is_running(command.session_id)) {
    // An answer from the summary ends the command here; otherwise control falls through to the
    // daemon, as it does for a running chat.
    if (auto answer = co_await state_from_summary(sessions, command.session_id)) co_return std::move(*answer);
  }
  co_return co_await state_from_daemon(*sessions.rpc, command.session_id);
}

boost::asio::awaitable<Outcome> get_commands(const state::Sessions& sessions, ClientCommand command) {
  const auto folder = mcp_folder(sessions, command);
  const auto cwd = folder ? folder->string() : std::string();
  // One of the two is enough. A chat with no known folder sends just sessionId, and a folder with
  // no chat sends just cwd; the absent one is left out of the parameters, not sent as an empty
  // string.
  if (command.session_id.empty() && cwd.empty()) {
    co_return std::unexpected(ApiError::bad_request("a chat or a folder is required"));
  }
  auto params = nlohmann::json::object();
  if (!command.session_id.empty()) params["sessionId"] = command.session_id;
  if (!cwd.empty()) params["cwd"] = cwd;
  auto reply =
      co_await call_holder(*sessions.rpc, command.session_id, "session.commands", std::move(params), kCommandsDeadline);
  if (!reply) co_return reply;
  const auto listed = pi::commands::slash_commands_from_rpc(pi::success_envelope(**reply));
  co_return nlohmann::json{{"commands", core::protocol::SlashCommand::serialize_list(listed)}};
}

}  // namespace relay::commands
