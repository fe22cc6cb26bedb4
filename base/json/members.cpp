/*
 * Looks up object members through member(), whose result the other functions copy or narrow by
 * type. Returned pointers point into the value passed in, so they must not outlive it or the
 * member.
 */
#include "base/json/members.hpp"

#include <nlohmann/json.hpp>

namespace base::json {

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

nlohmann::json member_or_null(const nlohmann::json& value, std::string_view name) {
  const auto* found = member(value, name);
  // A missing member and one that holds null look the same to the caller.
  return found == nullptr ? nlohmann::json() : *found;
}

const std::string* text_member(const nlohmann::json& value, std::string_view name) {
  const auto* found = member(value, name);
  // get_ptr itself gives null for a member of another type.
  return found == nullptr ? nullptr : found->get_ptr<const std::string*>();
}

std::string text_or_empty(const nlohmann::json& value, std::string_view name) {
  const auto* text = text_member(value, name);
  return text == nullptr ? std::string() : *text;
}

bool flag_or(const nlohmann::json& value, std::string_view name, bool fallback) {
  const auto* found = member(value, name);
  // get<bool> throws on other types, hence the test first; a member of 1 gives the fallback.
  return found != nullptr && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace base::json
