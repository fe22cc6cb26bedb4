/*
 * Tests whether action names are known, whether a principal holds an action and whether an id is
 * well formed. These are pure checks over their arguments, and "*" counts as a known name that
 * grants any action.
 */
#include "relay/code/scope.hpp"

#include <algorithm>

namespace relay::code {

namespace {
constexpr std::size_t kIdLimit = 200;
}

nlohmann::json all_actions_value() {
  auto actions = nlohmann::json::array();
  for (const auto action : kActions) actions.push_back(action);
  return actions;
}

// An empty list passes, having no unknown name; a caller that needs at least one action must test
// for that itself.
bool has_unknown_action(const std::vector<std::string>& actions) {
  return std::ranges::any_of(actions, [](const std::string& action) {
    return action != "*" && std::ranges::find(kActions, action) == kActions.end();
  });
}

bool holds(const Principal& principal, std::string_view action) {
  return std::ranges::any_of(principal.actions,
                             [action](const std::string& held) { return held == action || held == "*"; });
}

std::expected<void, ApiError> granted(const Principal& principal, std::string_view action) {
  if (!holds(principal, action)) return std::unexpected(scope_denied(action));
  return {};
}

// Explicit ranges keep the answer independent of the locale and refuse bytes outside ASCII.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kIdLimit) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  });
}

}  // namespace relay::code
