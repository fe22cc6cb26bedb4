/*
 * Opens chats through a cache of cells and sends the other session requests to a daemon.
 * open_session takes the cell of the id and lets one caller run open_in_daemon, which picks the
 * connection, sends "session.open" and replaces a retired model before the handle is shared. A
 * failed open or a closed connection gives the cell up. The remaining requests go through client()
 * and so reach the current daemon, not a drain.
 */
#include <utility>

#include "base/text/utf8.hpp"
#include "pi/manager/rpc_manager.hpp"

namespace asio = boost::asio;

namespace pi {

// A filled cell is returned as it stands, so `capability` goes out only with the open that
// actually runs; set_capability sends one for a chat that is already open.
asio::awaitable<manager::SessionOutcome> RpcManager::open_session(std::string session_id,
                                                                 std::optional<std::string> capability) {
  // Only a handle whose connection has closed leads to another round; an error from the open is
  // returned, not retried.
  for (;;) {
    auto cell = items_.cell(session_id);
    // The lambda runs within this frame, so it may hold references to it.
    auto outcome = co_await cell->get_or_init(
        [&]() -> asio::awaitable<manager::SessionOutcome> { return open_in_daemon(session_id, capability); });
    if (!outcome) {
      forget(session_id, cell);
      co_return outcome;
    }
    if (!(*outcome)->client->closed()) co_return outcome;
    // Its daemon was replaced or went away since: open the chat where it lives now.
    forget(session_id, cell);
  }
}

asio::awaitable<manager::SessionOutcome> RpcManager::open_in_daemon(std::string session_id,
                                                                   std::optional<std::string> capability) {
  auto connection = co_await client_for_session(session_id);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  nlohmann::json params = nlohmann::json::object();
  params["sessionId"] = session_id;
  if (!config_.agentd) {
    auto path = lookup_->find(session_id);
    if (!path) co_return std::unexpected(std::move(path.error()));
    params["path"] = base::text::decode_utf8_lossy(path->native());
  }
  if (capability) params["capability"] = *capability;
  auto opened = co_await (*connection)->call("session.open", std::move(params), timings_.call_deadline);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // The handle is tied to the connection the chat was opened on, be it a drain's or the current
  // one. That is what lets open_session see from closed() that it is out of date.
  auto session = manager::AgentSession::from_agentd(session_id, *connection);
  // Done while the callers still wait on the cell, so none of them gets the handle before the
  // model is settled.
  auto moved = co_await manager::replace_old_selection(shared_from_this(), session);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  co_return session;
}

asio::awaitable<std::expected<void, error::Error>> RpcManager::set_capability(std::string session_id,
                                                                             std::string capability) {
  nlohmann::json params = nlohmann::json::object();
  params["sessionId"] = std::move(session_id);
  params["capability"] = std::move(capability);
  auto answer = co_await call("session.setCapability", std::move(params), timings_.call_deadline);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::expected<void, error::Error>{};
}

asio::awaitable<std::expected<nlohmann::json, error::Error>> RpcManager::subscribe(std::string topic) {
  auto connection = co_await client();
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_return co_await (*connection)->subscribe(std::move(topic), timings_.call_deadline);
}

asio::awaitable<std::expected<nlohmann::json, error::Error>> RpcManager::transcript(std::string session_id) {
  nlohmann::json params = nlohmann::json::object();
  params["sessionId"] = std::move(session_id);
  // The current daemon is asked even when a drain holds the chat.
  auto connection = co_await client();
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  co_return co_await (*connection)->call("transcript.get", std::move(params), timings_.call_deadline);
}

}  // namespace pi
