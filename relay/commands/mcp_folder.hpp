#pragma once
// The folder an MCP request or a command listing runs in: the named chat's, else the client's cwd.
#include <expected>
#include <filesystem>

#include "relay/error.hpp"
#include "relay/protocol/client_command.hpp"
#include "relay/state/sessions.hpp"

namespace relay::commands {

// Without a chat, the validated cwd; with one, the directory's or the pending chat's working folder,
// else 404 "session not found" (the cwd is then not consulted).
std::expected<std::filesystem::path, ApiError> mcp_folder(const state::Sessions& sessions,
                                                          const ClientCommand& command);

}  // namespace relay::commands
