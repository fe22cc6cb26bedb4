#pragma once
// What a principal may do: the action names, the scope test and the id rule.
#include <array>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/code/bodies.hpp"
#include "relay/code/errors.hpp"

namespace relay::code {

// In the order the capabilities answer lists them.
inline constexpr std::array<std::string_view, 15> kActions = {
    "create", "list",  "get",     "read",         "events",              "prompt",  "steer", "follow_up",
    "interrupt", "resume", "compact", "interactions", "resolve_interaction", "changes", "open"};

nlohmann::json all_actions_value();
bool has_unknown_action(const std::vector<std::string>& actions);
// The principal holds the action, or "*".
bool holds(const Principal& principal, std::string_view action);
std::expected<void, ApiError> granted(const Principal& principal, std::string_view action);
// 1 to 200 bytes of ASCII letters, digits and "-", "_", ":", ".".
bool valid_id(std::string_view id);

}  // namespace relay::code
