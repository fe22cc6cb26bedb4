/*
 * Writes an open panel into a JSON object whose ordered type keeps the members in the order they
 * are inserted.
 */
#include "app/hud/records.hpp"

#include <nlohmann/json.hpp>

namespace app::hud {

nlohmann::ordered_json to_json(const mac::hud::HudWindow& window) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["key"] = window.key;
  value["sessionId"] = window.session_id;
  value["machineId"] = window.machine_id;
  value["title"] = window.title;
  return value;
}

}  // namespace app::hud
