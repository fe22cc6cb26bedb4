#pragma once
// Whether a request asks for a WebSocket upgrade that the server can accept: GET with "connection"
// naming "upgrade", "upgrade" naming "websocket", version 13 and a key (tokens compare without case).
#include "base/http/request.hpp"

namespace base::http {

bool is_websocket_upgrade(const Request& request);

}  // namespace base::http
