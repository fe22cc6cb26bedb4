#pragma once
// Whether a request comes from this machine itself, for the routes that only its own processes may use.
#include "base/http/peer.hpp"

namespace relay::routes {

// 127.0.0.0/8, ::1, or ::ffff:127.x.x.x; a request without a known TCP peer is not.
bool loopback_peer(const base::http::Peer& peer);

}  // namespace relay::routes
