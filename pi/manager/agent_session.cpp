/*
 * Sends the calls of one chat over the connection stored with it. The parameters are completed
 * with the ids the daemon needs, the reply is awaited, and a good reply is wrapped in the success
 * envelope while an error goes back unchanged.
 */
#include <array>
#include <string_view>
#include <utility>

#include "pi/manager/items.hpp"
#include "pi/paths.hpp"
#include "pi/success_envelope.hpp"

namespace asio = boost::asio;

namespace pi::manager {

namespace {

// The calls that start work in the agent, which it tells apart by their request ids.
constexpr std::array<std::string_view, 4> kRequestMethods = {"session.prompt", "session.compact", "session.setModel",
                                                             "session.setThinking"};

bool takes_request_id(std::string_view method) {
  for (const auto request_method : kRequestMethods) {
    if (method == request_method) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<AgentSession> AgentSession::from_agentd(std::string id, agentd::SharedClient client) {
  return std::make_shared<AgentSession>(AgentSession{std::move(id), std::move(client)});
}

// The coroutine runs only once awaited and then reads the id and the client from this object, so
// the session must still exist at that point.
asio::awaitable<std::expected<nlohmann::json, error::Error>> AgentSession::call(std::string method,
                                                                               nlohmann::json params,
                                                                               agentd::Duration deadline) const {
  // Parameters must be null or an object: setting a string key on any other JSON value throws.
  if (params.is_null()) params = nlohmann::json::object();
  params["sessionId"] = id;
  // Must come before the method name is moved into the call below. A "requestId" from the caller
  // is kept, while "sessionId" is always overwritten.
  if (takes_request_id(method) && !params.contains("requestId")) params["requestId"] = paths::new_uuid();
  auto reply = co_await client->call(std::move(method), std::move(params), deadline);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return success_envelope(std::move(*reply));
}

}  // namespace pi::manager
