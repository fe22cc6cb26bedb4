/*
 * Tests the members of a create body one after another and returns the first refusal, so a body
 * with several faults reports just one. `origin_member` covers the two names that depend on who
 * calls, while the variables are judged alike for every caller. The body is read, not changed.
 */
#include "relay/routes/boat/validate_create.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace relay::routes::boat {

namespace {

constexpr std::size_t kMostNameBytes = 128;
constexpr std::size_t kMostVariables = 256;
constexpr std::size_t kMostVariableNameBytes = 256;
constexpr std::size_t kMostValueBytes = 65'536;

// Plain ASCII ranges, so the result does not hang on the locale, and the bytes of a letter such as
// é are refused.
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool boat_name(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= kMostNameBytes && std::ranges::all_of(text, [](char c) {
    return letter(c) || digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// The empty test must come before `name[0]`. A digit may not come first: `_1` passes, `1_` does
// not.
bool variable_name(std::string_view name) {
  return !name.empty() && name.size() <= kMostVariableNameBytes && (letter(name[0]) || name[0] == '_') &&
         std::ranges::all_of(name, [](char c) { return letter(c) || digit(c) || c == '_'; });
}

// The value limit counts bytes, not characters: 65,536 pass, 65,537 do not.
bool variables(const nlohmann::json& value) {
  if (!value.is_object() || value.size() > kMostVariables) return false;
  return std::ranges::all_of(value.items(), [](const auto& member) {
    return variable_name(member.key()) && member.value().is_string() &&
           member.value().template get_ref<const std::string&>().size() <= kMostValueBytes;
  });
}

// A member the caller may not set, or one that is not a Boat name.
std::expected<void, ApiError> origin_member(const Caller& caller, const nlohmann::json& body, const std::string& key) {
  // On JSON that is not an object, `find` gives `end()`, so such a body passes.
  const auto member = body.find(key);
  if (member == body.end() || member->is_null()) return {};
  // Tested before the name's form, so an agent gets 403 even for a malformed name.
  if (caller.agent) return std::unexpected(ApiError{403, key + " is set from the app, not from a chat"});
  if (!boat_name(*member)) return std::unexpected(ApiError::bad_request(key + " must be a Boat name"));
  return {};
}

}  // namespace

std::expected<void, ApiError> validate_create(const Caller& caller, const nlohmann::json& body) {
  if (auto from = origin_member(caller, body, "from"); !from) return from;
  if (auto environment = origin_member(caller, body, "environment"); !environment) return environment;
  const auto env = body.find("env");
  if (env != body.end() && !env->is_null() && !variables(*env)) {
    return std::unexpected(ApiError::bad_request("env must be an object of variable names to strings"));
  }
  return {};
}

}  // namespace relay::routes::boat
