/*
 * Builds a new JSON object from a fixed list of names, so other members of a record never reach
 * clients.
 */
#include "relay/boat/summary.hpp"

#include <nlohmann/json.hpp>

namespace relay::boat {

nlohmann::json summary(const nlohmann::json& record) {
  static constexpr const char* kMembers[] = {"id",          "name", "state", "health",  "healthReason",
                                             "type",        "vcpu", "memoryGB", "environment", "archiveAfter",
                                             "subdomain",   "url",  "error",   "createdAt"};
  nlohmann::json shown = nlohmann::json::object();
  for (const char* name : kMembers) {
    const auto member = record.find(name);  // end() for a record that is not an object
    // A missing name still gets its key: {"id":"a"} becomes that id and thirteen nulls.
    shown[name] = member != record.end() ? *member : nlohmann::json(nullptr);
  }
  return shown;
}

}  // namespace relay::boat
