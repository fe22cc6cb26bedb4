#pragma once
// Reading members of a free-form value loosely, as the daemon's and peers' objects are read: a value
// that is no object, a missing member and a member of another type all read as absent, so the
// caller's default stands.
//
//   if (base::json::flag_or(session, "busy", false)) ...
//   const std::string cwd = base::json::text_or_empty(session, "cwd");
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace base::json {

// The member, of any type; none when absent.
const nlohmann::json* member(const nlohmann::json& value, std::string_view name);
// The member as a copy, null when absent.
nlohmann::json member_or_null(const nlohmann::json& value, std::string_view name);
// The member's text when it is a string; none otherwise.
const std::string* text_member(const nlohmann::json& value, std::string_view name);
std::string text_or_empty(const nlohmann::json& value, std::string_view name);
// The member when it is a boolean, else the fallback.
bool flag_or(const nlohmann::json& value, std::string_view name, bool fallback);

}  // namespace base::json
