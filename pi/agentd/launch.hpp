#pragma once
// Starting the agent daemon: detached from the service, in its own process group, with the spawn
// secret on standard input and its output appended to logs/agentd.log. Blocking.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "pi/agentd/config.hpp"
#include "pi/error.hpp"

namespace pi::agentd {

inline constexpr std::uintmax_t kLogRotationSize = 5 * 1024 * 1024;

// The pid of the started daemon.
std::expected<std::int32_t, error::Error> spawn_detached(const AgentdConfig& config,
                                                         const std::filesystem::path& socket);

}  // namespace pi::agentd
