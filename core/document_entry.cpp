/*
 * Builds the JSON object for one listing entry; "directory" is written even when false, unlike
 * "image".
 */
#include "core/document_entry.hpp"

#include <nlohmann/json.hpp>

namespace core::protocol {

nlohmann::json to_value(const DocumentEntry& entry) {
  nlohmann::json value{{"path", entry.path}, {"directory", entry.directory}};
  if (entry.image) value["image"] = true;
  if (!entry.kind.empty()) value["kind"] = entry.kind;
  return value;
}

}  // namespace core::protocol
