/*
 * Fetches the logger by one fixed name at each call, storing nothing.
 */
#include "relay/legacy_hosts/log.hpp"

#include "base/log.hpp"

namespace relay::legacy_hosts {

std::shared_ptr<spdlog::logger> logger() { return base::log::get("pelorin_relay::legacy_hosts"); }

}  // namespace relay::legacy_hosts
