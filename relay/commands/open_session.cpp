#include "relay/commands/open_session.hpp"

namespace relay::commands {

boost::asio::awaitable<std::expected<std::shared_ptr<pi::manager::AgentSession>, ApiError>> open_session(
    SharedState state, std::string session_id) {
  if (co_await state->legacy->agent_for(session_id)) {
    co_return std::unexpected(ApiError::conflict(std::string(kStillOnPreviousVersion)));
  }
  const auto lock = state->topic_lock("session:" + session_id);
  const auto held = co_await lock->lock();
  // A running chat keeps its capability; a chat that opens now gets a fresh one.
  const auto capability = state->rpc->is_running(session_id) ? state->capability_for(session_id)
                                                               : state->mint_capability(session_id);
  auto opened = co_await state->rpc->open_session(session_id, capability);
  if (!opened) {
    if (!state->rpc->is_running(session_id)) state->revoke_capability(session_id);
    co_return std::unexpected(ApiError::from(opened.error()));
  }
  co_return std::move(*opened);
}

}  // namespace relay::commands
