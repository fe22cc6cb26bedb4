#pragma once
// The folder an MCP request or a command listing runs in: the named chat's, else the client's cwd.
#include <expected>
#include <filesystem>

#include "relay/protocol/client_command.hpp"
#include "relay/error.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::mcp {

// Without a chat, the validated cwd; with one, the directory's or the pending chat's working folder,
// else 404 "session not found" (the cwd is then not consulted).
std::expected<std::filesystem::path, ApiError> folder(state::RelayState& state, const ClientCommand& command);

}  // namespace relay::mcp
