#pragma once
// The second middleware: a request is admitted only from loopback, Tailscale, and, while LAN access is
// allowed, private LAN addresses. A refusal is a bare 403, so a scanner learns nothing about the relay.
#include <memory>

#include "base/http/router.hpp"

namespace relay {
class RemoteAccess;
}

namespace relay::server {

base::http::Middleware admission_guard(std::shared_ptr<const RemoteAccess> remote_access);

}  // namespace relay::server
