/*
 * Converts model records between JSON and their C++ form. Reading goes through the generic record
 * readers, which are instantiated at the end; writing is by hand, because each writer decides
 * which members to leave out. The ordered writers keep the order of insertion and feed to_text,
 * while the to_value writers give objects with sorted keys.
 */
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/models.hpp"

namespace core::models {

read::Result<ModelRef> ModelRef::deserialize(const nlohmann::json& value) { return read::from_value<ModelRef>(value); }

read::Result<std::vector<ModelInfo>> ModelInfo::deserialize_list(const nlohmann::json& value) {
  return read::from_value<std::vector<ModelInfo>>(value);
}

nlohmann::ordered_json to_ordered(const ModelInfo& model) {
  nlohmann::ordered_json object = {
      {"provider", model.provider}, {"id", model.id}, {"name", model.name},
      {"reasoning", model.reasoning}, {"input", model.input},
  };
  const auto& map = model.thinking_level_map;
  // Both null and {} count as having no map. The map was held with sorted keys, so its levels come
  // out alphabetically even inside the ordered object.
  if (map && !map->is_null() && !(map->is_object() && map->empty())) object["thinkingLevelMap"] = nlohmann::ordered_json(*map);
  // Zero is treated like an unset window here, whereas the writer for DiscoveredModel writes a
  // zero that is present.
  if (model.context_window && *model.context_window != 0) object["contextWindow"] = *model.context_window;
  if (model.free) object["free"] = true;
  return object;
}

std::string to_text(const ModelInfo& model) { return base::json::dump(to_ordered(model)); }

nlohmann::ordered_json to_ordered(const ModelRef& model) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["provider"] = model.provider;
  object["id"] = model.id;
  return object;
}

std::string to_text(const ModelRef& model) { return base::json::dump(to_ordered(model)); }

// Sorted keys put "id" before "provider" here, the reverse of to_ordered.
nlohmann::json to_value(const ModelRef& model) { return {{"provider", model.provider}, {"id", model.id}}; }

nlohmann::json to_value(const DiscoveredModel& model) {
  nlohmann::json object = {
      {"id", model.id}, {"name", model.name}, {"reasoning", model.reasoning}, {"input", model.input}};
  if (!model.owned_by.empty()) object["ownedBy"] = model.owned_by;
  if (model.context_window) object["contextWindow"] = *model.context_window;
  if (model.max_tokens) object["maxTokens"] = *model.max_tokens;
  return object;
}

}  // namespace core::models

namespace core::read {

template Result<models::ModelRef> read_record<models::ModelRef>(Input&);
template Result<models::ModelInfo> read_record<models::ModelInfo>(Input&);
template Result<models::DiscoveredModel> read_record<models::DiscoveredModel>(Input&);

}  // namespace core::read
