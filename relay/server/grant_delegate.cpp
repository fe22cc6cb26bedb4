/*
 * Holds the child's topic lock from the entitlement check to the possible revocation, so that
 * other tasks taking that lock, such as a revocation after the chat's exit, cannot interleave.
 */
#include "relay/server/grant_delegate.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/async/mutex.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/topics.hpp"

namespace relay::server {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> grant_delegate(std::string child, std::string requester, std::string nonce,
                                     state::Sessions sessions, std::shared_ptr<state::Capabilities> capabilities) {
  auto& rpc = *sessions.rpc;
  const auto lock = sessions.topics->lock(state::session_topic(child));
  const auto held = co_await lock->lock();
  const bool entitled = capabilities->has(requester) && rpc.is_running(requester);
  nlohmann::json capability = nullptr;
  // Without entitlement the capability stays null and the call is still made.
  if (entitled) capability = capabilities->capability_for(child);
  bool delivered = false;
  if (auto client = co_await rpc.client_for_session(requester)) {
    nlohmann::json params = {{"capability", std::move(capability)}, {"nonce", nonce}, {"sessionId", child}};
    delivered = (co_await (*client)->call("session.grantDelegate", std::move(params), 15s)).has_value();
  }
  // A requester without a client counts as undelivered too. A running child keeps its capability,
  // as it may be using it.
  if (!delivered && entitled && !rpc.is_running(child)) capabilities->revoke(child);
}

}  // namespace relay::server
