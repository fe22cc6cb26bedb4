/*
 * Turns a card's buttons and label-value lines into JSON arrays and stores them in the item,
 * replacing earlier values under the same keys. The insert functions go through the serializers,
 * which keep the order of the vectors.
 */
#include "relay/connections/panel_item.hpp"

#include <nlohmann/json.hpp>

namespace relay::connections {

nlohmann::json Action::serialize(const std::vector<Action>& actions) {
  // Made as an array from the start, because a default JSON value without elements would be
  // written as null, not [].
  auto list = nlohmann::json::array();
  for (const auto& action : actions) {
    nlohmann::json object{{"id", action.id}, {"label", action.label}, {"primary", action.primary}};
    if (action.command) object["command"] = *action.command;
    if (action.url) object["url"] = *action.url;
    list.push_back(std::move(object));
  }
  return list;
}

nlohmann::json Detail::serialize(const std::vector<Detail>& details) {
  auto list = nlohmann::json::array();
  // The inner braces become an object, not an array, since each pair starts with a string.
  for (const auto& detail : details) list.push_back({{"label", detail.label}, {"value", detail.value}});
  return list;
}

void insert_actions(nlohmann::json& item, const std::vector<Action>& actions) {
  item["actions"] = Action::serialize(actions);
}

void insert_details(nlohmann::json& item, const std::vector<Detail>& details) {
  item["details"] = Detail::serialize(details);
}

}  // namespace relay::connections
