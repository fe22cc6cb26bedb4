/*
 * Reads values out of JSON by a slash-separated path, giving null, empty text or nullopt where a
 * step is missing or the type differs, so callers needn't check each level.
 */
#include "relay/browser/json_text.hpp"

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"

namespace relay::browser {

// The pointer refers into `value` and lives no longer than it. An empty path gives `value` itself.
const nlohmann::json* value_at(const nlohmann::json& value, std::string_view path) {
  const nlohmann::json* at = &value;
  while (!path.empty()) {
    if (!path.starts_with('/')) return nullptr;
    path.remove_prefix(1);
    const auto name = path.substr(0, path.find('/'));
    path.remove_prefix(name.size());
    at = base::json::member(*at, name);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::string text_at(const nlohmann::json& value, std::string_view path) {
  const auto* found = value_at(value, path);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::int64_t> integer_at(const nlohmann::json& value, std::string_view path) {
  const auto* found = value_at(value, path);
  if (!found || !found->is_number_integer()) return std::nullopt;
  // Larger unsigned numbers would turn negative in the conversion below.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace relay::browser
