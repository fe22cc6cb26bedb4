/*
 * Builds the array explicitly, so that an empty reference list becomes [] and not null.
 */
#include "pi/documents/reference_list.hpp"

#include <nlohmann/json.hpp>

namespace pi::documents {

nlohmann::json to_value(const std::vector<core::protocol::DocumentRef>& references) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& reference : references) list.push_back(nlohmann::json{{"path", reference.path}});
  return list;
}

}  // namespace pi::documents
