#pragma once
// The action buttons and the label-value lines of a connections-panel item. The item writes its other
// members itself; these writers add "actions" and "details", always, as empty lists when there are none.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace relay::connections {

struct Action {
  std::string id;
  std::string label;
  std::optional<std::string> command;  // a command text that goes with the action
  std::optional<std::string> url;      // an address that goes with the action
  bool primary = false;                // the item's main button

  // Each action as an object without the members it does not have.
  static nlohmann::json serialize(const std::vector<Action>& actions);
};

struct Detail {
  std::string label;
  std::string value;

  static nlohmann::json serialize(const std::vector<Detail>& details);
};

void insert_actions(nlohmann::json& item, const std::vector<Action>& actions);
void insert_details(nlohmann::json& item, const std::vector<Detail>& details);

}  // namespace relay::connections

namespace relay {
using ConnectionAction = connections::Action;
}  // namespace relay
