#pragma once
// The relay's one request service: every route it answers on its TCP port, the front end for the
// paths no route matches, the body limit, and the two middlewares every request meets first.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "base/http/router.hpp"

namespace relay::state {
class RelayState;
}

namespace relay::server {

// 12 MiB and 4 KiB: the largest chat attachment with room for the request around it.
inline constexpr std::size_t kBodyLimit = 12'587'008;

// Built once at start-up. A failure is a fault of the table itself (two routes with one pattern).
std::expected<base::http::Router, std::string> router(std::shared_ptr<state::RelayState> state);

}  // namespace relay::server
