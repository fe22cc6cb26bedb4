#pragma once
// What every Gmail OAuth and MCP route checks first: the request comes from this Mac (a loopback
// peer) and, when a browser sent it, from one of this Mac's own pages. And the answer that sends an
// MCP client without a usable Google sign-in to the OAuth front.
#include <cstdint>
#include <expected>

#include "base/http/headers.hpp"
#include "base/http/peer.hpp"
#include "base/http/response.hpp"
#include "relay/error.hpp"

namespace relay::routes::gmail {

// 403 "Gmail is reached on this Mac only" unless the peer is loopback and the Origin, if any, local.
// An Origin that is not plain visible text counts as the origin "null".
std::expected<void, ApiError> local_only(const base::http::Peer& peer, const base::http::Headers& headers);

// 401 {"error":"sign in to Gmail"} with WWW-Authenticate naming the protected-resource metadata.
base::http::Response sign_in_required(std::uint16_t relay_port);

}  // namespace relay::routes::gmail
