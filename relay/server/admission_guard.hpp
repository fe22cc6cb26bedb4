#pragma once
// The second middleware: a request is admitted only from loopback, Tailscale, and, while LAN access is
// allowed, private LAN addresses. A refusal is a bare 403, so a scanner learns nothing about the relay.
#include <memory>

#include "base/http/router.hpp"

namespace relay::state {
class RelayState;
}

namespace relay::server {

base::http::Middleware admission_guard(std::shared_ptr<state::RelayState> state);

}  // namespace relay::server
