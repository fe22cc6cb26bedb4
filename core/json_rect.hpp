#pragma once
// A rectangle member of a JSON object under construction.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace core {

// Adds `key` with {"height", "width", "x", "y"}; a number that is not finite is written as null.
void insert_rect_field(nlohmann::json& object, std::string_view key, double x, double y, double width, double height);

}  // namespace core
