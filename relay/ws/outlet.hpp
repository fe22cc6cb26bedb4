#pragma once
// A client socket handed to the hub's writers.
#include <memory>

#include "base/http/websocket.hpp"
#include "relay/hub/outlet.hpp"

namespace relay::ws {

std::shared_ptr<HubOutlet> outlet(base::http::WebSocket socket);

}  // namespace relay::ws
