/*
 * Serves the desktop's queries from the relay's state and passes its stop and restart choices to
 * the control channel. The queries read through the shared backend and answer with JSON. Stop and
 * restart share one path that answers first and sends the control message from a separate task, so
 * the request never waits for the shutdown it asked for.
 */
#include "app/service/admin_routes.hpp"

#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/json/write.hpp"
#include "core/session.hpp"
#include "relay/code/presentation.hpp"
#include "relay/json_response.hpp"
#include "relay/remote_access/network_urls.hpp"
#include "relay/state/access.hpp"
#include "relay/state/bootstrap.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/settings.hpp"

namespace app::service {
namespace {

using base::http::Request;
using base::http::Response;

// For text that is already serialised; it ends the body with a newline.
Response json_text(std::string text) {
  Response response;
  response.headers.add("content-type", std::string(relay::kJsonContentType));
  response.body = std::move(text);
  response.body.push_back('\n');
  return response;
}

// Takes the sender by value: the task is detached and outlives the request, so it must not hold a
// reference into the backend.
boost::asio::awaitable<void> send_shutdown(ControlSender control, bool keep_agents) {
  co_await base::async::sleep_for(kShutdownDelay);
  control.send(keep_agents);
}

}  // namespace

boost::asio::awaitable<Response> health(ServiceBackend&, Request&) {
  co_return relay::json_response(200, {{"protocol", 1}, {"service", "pelorin-code"}});
}

boost::asio::awaitable<Response> bootstrap(ServiceBackend& backend, Request&) {
  // Only the tailnet addresses: the desktop shows these as the ways in from the user's other devices.
  const auto& parts = *backend.relay;
  auto remote_urls =
      relay::remote_access::network_urls_for(parts.access->interfaces, parts.settings->config.port, false);
  co_return json_text(
      core::to_text(relay::state::bootstrap(*parts.access, *parts.settings, true, std::move(remote_urls))));
}

boost::asio::awaitable<Response> sessions(ServiceBackend& backend, Request&) {
  auto listed = co_await backend.relay->sessions.list->sessions_async();
  if (!listed) co_return std::move(listed.error()).into_response();
  // Made an array explicitly, since a default JSON value is null and an empty list would otherwise
  // be written as "null" instead of "[]".
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& meta : *listed) answer.push_back(core::session::to_json(meta));
  co_return json_text(base::json::dump(answer));
}

boost::asio::awaitable<Response> open_requests(ServiceBackend& backend, Request&) {
  co_return relay::json_response(200, relay::code::take_open_requests(*backend.relay->features.code_presentation));
}

boost::asio::awaitable<Response> shutdown(ServiceBackend& backend, bool keep_agents) {
  // Read before the delayed message is scheduled, so the answer names the chats working when the
  // request came in.
  const auto working = backend.relay->sessions.chats->working_chats();
  // Runs on the request's own executor and is detached, which lets the answer go out during the
  // delay.
  base::async::spawn(co_await boost::asio::this_coro::executor, send_shutdown(backend.control, keep_agents)).detach();
  co_return relay::json_response(200, {{"accepted", true}, {"affectedSessions", working}, {"keepAgents", keep_agents}});
}

// Differs from restart in the flag alone: stop sends false for keeping the agents, restart sends
// true.
boost::asio::awaitable<Response> stop(ServiceBackend& backend, Request&) { return shutdown(backend, false); }

boost::asio::awaitable<Response> restart(ServiceBackend& backend, Request&) { return shutdown(backend, true); }

}  // namespace app::service
