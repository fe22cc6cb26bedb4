#pragma once
// The daemon's directory read loosely: a missing or mistyped member takes the default.
#include <nlohmann/json.hpp>

#include "base/json/members.hpp"

namespace relay::state {

// The directory's "sessions" list; none when the directory has no such list.
inline const nlohmann::json* sessions_list(const nlohmann::json& directory) {
  const auto* sessions = base::json::member(directory, "sessions");
  return sessions != nullptr && sessions->is_array() ? sessions : nullptr;
}

}  // namespace relay::state
