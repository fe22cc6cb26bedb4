#pragma once
// One git command in a session's folder, answered as {error, output, success, truncated}.
//
// The folder is a client's workspace, and its repository's own configuration can name programs for
// git to run (a file-system monitor, external diff and text-conversion drivers, a pager). So git runs
// from an argument vector with no input, no pager, no system configuration, those programs switched
// off on the command line, and a deadline.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"

namespace relay::code {

inline constexpr std::size_t kGitOutputLimit = 262'144;
inline constexpr std::chrono::seconds kGitDeadline{30};

// Fails with 400 workspace_unavailable when git cannot be started; a git that runs and fails (or
// overruns its deadline) is answered with success false.
boost::asio::awaitable<std::expected<nlohmann::json, ApiError>> git(std::string folder, std::vector<std::string> arguments);

}  // namespace relay::code
