#pragma once
// GET /ws: admits a client by its page's origin and a "ws" ticket or a device credential, and hands
// the upgraded socket to its connection task.
#include <memory>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "base/http/router.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::ws {

inline constexpr std::string_view kTicketRoute = "ws";

base::http::Response handler(std::shared_ptr<state::RelayState> state, const base::http::Request& request);
// The handler as the route table takes it.
base::http::Handler route_handler(std::shared_ptr<state::RelayState> state);

}  // namespace relay::ws
