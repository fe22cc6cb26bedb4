#pragma once
// Members of the daemon's session objects read loosely: a missing or mistyped member takes the default.
#include <string>

#include <nlohmann/json.hpp>

namespace relay::state {

inline bool flag_or(const nlohmann::json& object, const char* name, bool fallback) {
  const auto member = object.find(name);
  return member != object.end() && member->is_boolean() ? member->get<bool>() : fallback;
}

inline std::string text_or_empty(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The directory's "sessions" list; none when the directory has no such list.
inline const nlohmann::json* sessions_list(const nlohmann::json& directory) {
  if (!directory.is_object()) return nullptr;
  const auto sessions = directory.find("sessions");
  return sessions != directory.end() && sessions->is_array() ? &*sessions : nullptr;
}

}  // namespace relay::state
