/*
 * Turns a card into the JSON the panel receives, with its state as a fixed word.
 */
#include "relay/connections/item.hpp"

#include <nlohmann/json.hpp>

namespace relay::connections {

const char* state_text(ConnectionState state) {
  switch (state) {
    case ConnectionState::connected:
      return "connected";
    case ConnectionState::update_available:
      return "update_available";
    case ConnectionState::signed_out:
      return "signed_out";
    case ConnectionState::missing:
      return "missing";
    case ConnectionState::error:
      return "error";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn about a new state left out.
  return "error";
}

nlohmann::json ConnectionItem::serialize() const {
  nlohmann::json item{
      {"id", id}, {"name", name}, {"summary", summary}, {"state", state_text(state)}, {"status", status}};
  // Details and actions are added to the finished object by the panel's shared helpers.
  insert_details(item, details);
  insert_actions(item, actions);
  return item;
}

}  // namespace relay::connections
