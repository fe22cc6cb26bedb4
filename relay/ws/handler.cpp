/*
 * Decides whether a request may become a client socket, and hands an admitted one to serve_client.
 * The origin is checked first, then the ticket or device credential, and a refusal at either step
 * gets the same answer. The resume values are taken from the query before the upgrade, so the
 * socket callback does not touch the request.
 */
#include "relay/ws/handler.hpp"

#include <chrono>

#include "relay/routes/guards.hpp"
#include "relay/routes/origin_allowed.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/ws/last_seq.hpp"
#include "relay/ws/serve_client.hpp"

namespace relay::ws {

namespace {

// Holds the request by reference, so the caller must keep it alive until this coroutine finishes.
boost::asio::awaitable<base::http::Response> answer(std::shared_ptr<state::RelayState> state,
                                                    const base::http::Request& request) {
  co_return handler(std::move(state), request);
}

}  // namespace

base::http::Response handler(std::shared_ptr<state::RelayState> state, const base::http::Request& request) {
  if (!routes::origin_allowed(request.headers)) return ApiError::invalid_access_key().into_response();
  const auto query = request.query();
  const auto ticket = routes::query_value(query, "ticket").value_or("");
  auto& access = *state->access;
  // The device credential is looked at only when the ticket does not redeem.
  if (!access.tickets.redeem_for_owner(ticket, kTicketRoute, std::chrono::system_clock::now()) &&
      !routes::authenticated_device(access, query, request.headers)) {
    return ApiError::invalid_access_key().into_response();
  }
  auto resume = routes::query_value(query, "resume");
  const auto last_seq = read_last_seq(routes::query_value(query, "lastSeq"));
  // The state is moved only now, because access refers into it.
  return base::http::accept_websocket(kMessageLimit,
                                      [state = std::move(state), resume = std::move(resume), last_seq](
                                          base::http::WebSocket socket) {
                                        return serve_client(std::move(socket), state, resume, last_seq);
                                      });
}

base::http::Handler route_handler(std::shared_ptr<state::RelayState> state) {
  return [state = std::move(state)](base::http::Request& request) { return answer(state, request); };
}

}  // namespace relay::ws
