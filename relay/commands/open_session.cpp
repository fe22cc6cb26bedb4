/*
 * Turns a session id into an open agent session: chats that a legacy agent still holds are refused
 * with a conflict, the others get a capability that is handed to the manager as it opens them.
 */
#include "relay/commands/open_session.hpp"

#include "base/async/mutex.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/legacy_hosts/registry.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/topics.hpp"

namespace relay::commands {

boost::asio::awaitable<std::expected<std::shared_ptr<pi::manager::AgentSession>, ApiError>> open_session(
    const state::Sessions& sessions, state::Capabilities& capabilities, std::string session_id) {
  auto& rpc = *sessions.rpc;
  if (co_await sessions.legacy->agent_for(session_id)) {
    co_return std::unexpected(ApiError::conflict(std::string(kStillOnPreviousVersion)));
  }
  // Held until the return, so two openers of one chat cannot interleave between the running test
  // and the opening.
  const auto lock = sessions.topics->lock(state::session_topic(session_id));
  const auto held = co_await lock->lock();
  // A running chat keeps its capability; a chat that opens now gets a fresh one.
  const auto capability =
      rpc.is_running(session_id) ? capabilities.capability_for(session_id) : capabilities.mint(session_id);
  auto opened = co_await rpc.open_session(session_id, capability);
  if (!opened) {
    // A chat that runs despite the failure keeps the capability it is using.
    if (!rpc.is_running(session_id)) capabilities.revoke(session_id);
    co_return std::unexpected(ApiError::from(opened.error()));
  }
  co_return std::move(*opened);
}

}  // namespace relay::commands
