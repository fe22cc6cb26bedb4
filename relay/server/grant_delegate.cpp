#include "relay/server/grant_delegate.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> grant_delegate(std::string child, std::string requester, std::string nonce,
                                     std::shared_ptr<state::RelayState> state) {
  const auto lock = state->topic_lock("session:" + child);
  const auto held = co_await lock->lock();
  const bool entitled = state->has_capability(requester) && state->rpc->is_running(requester);
  nlohmann::json capability = nullptr;
  if (entitled) capability = state->capability_for(child);
  bool delivered = false;
  if (auto client = co_await state->rpc->client_for_session(requester)) {
    nlohmann::json params = {{"capability", std::move(capability)}, {"nonce", nonce}, {"sessionId", child}};
    delivered = (co_await (*client)->call("session.grantDelegate", std::move(params), 15s)).has_value();
  }
  if (!delivered && entitled && !state->rpc->is_running(child)) state->revoke_capability(child);
}

}  // namespace relay::server
