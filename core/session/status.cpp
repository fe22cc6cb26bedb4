/*
 * Finds a status's text in its EnumTraits table, and reads a status back through the shared
 * reader.
 */
#include <nlohmann/json.hpp>

#include "core/session.hpp"

namespace core::session {

std::string_view name(SessionStatus status) {
  for (const auto& [text, variant] : read::EnumTraits<SessionStatus>::variants) {
    if (variant == status) return text;
  }
  // Reached only by a value that the table does not list.
  return "idle";
}

nlohmann::json to_value(SessionStatus status) { return nlohmann::json(name(status)); }

read::Result<SessionStatus> deserialize_status(const nlohmann::json& value) {
  return read::from_value<SessionStatus>(value);
}

}  // namespace core::session
