#pragma once
// Probing, awaiting and ending a daemon process by its pid. Pids below 2 are never probed or signalled.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "pi/agentd/timings.hpp"
#include "pi/error.hpp"

namespace pi::agentd {

// Exists and has not ended (a zombie counts as ended).
bool process_alive(std::int32_t pid);

// Success once the process is gone, probing every `timings.exit_probe`; "agentd did not exit" when it
// is still there after `timeout`.
boost::asio::awaitable<std::expected<void, error::Error>> wait_for_exit(std::int32_t pid,
                                                                        std::chrono::milliseconds timeout,
                                                                        const Timings& timings = {});

// SIGTERM, a wait, then SIGKILL and another wait; "agentd did not exit" when it outlives both.
boost::asio::awaitable<std::expected<void, error::Error>> terminate(std::int32_t pid, const Timings& timings = {});

// True when `pid` is a process of this user whose command line serves `socket` ("--socket" followed
// by that path): the only kind of process a pid read from a lock file may be signalled as.
bool serves_socket(std::int32_t pid, const std::filesystem::path& socket);

}  // namespace pi::agentd
