#pragma once
// What a /ws command answers: a success with its value, if the command has one, or the error.
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "relay/error.hpp"
#include "relay/protocol/client_command.hpp"

namespace relay::commands {

using Outcome = std::expected<std::optional<nlohmann::json>, ApiError>;

// The answer for a kind whose handler this build does not have.
Outcome not_available(CommandKind kind);

}  // namespace relay::commands
