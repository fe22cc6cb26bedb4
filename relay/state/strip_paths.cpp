/*
 * Removes "path" from each object before descending, then moves each remaining child through the
 * same function and back into place.
 */
#include "relay/state/strip_paths.hpp"

#include <nlohmann/json.hpp>

namespace relay::state {

nlohmann::json strip_paths(nlohmann::json value) {
  if (value.is_object()) {
    value.erase("path");
    for (auto& member : value) member = strip_paths(std::move(member));
  } else if (value.is_array()) {
    for (auto& element : value) element = strip_paths(std::move(element));
  }
  return value;
}

}  // namespace relay::state
