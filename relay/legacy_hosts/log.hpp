#pragma once
// The logger of the previous-version hosts.
#include <memory>

#include <spdlog/logger.h>

namespace relay::legacy_hosts {

std::shared_ptr<spdlog::logger> logger();

}  // namespace relay::legacy_hosts
