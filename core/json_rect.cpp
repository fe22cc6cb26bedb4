/*
 * Writes a rectangle as a nested object of four numbers, replacing whatever the key held before.
 */
#include "core/json_rect.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace core {
namespace {

// A default-constructed json is null. JSON has no form for NaN or the infinities.
nlohmann::json finite_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

}  // namespace

void insert_rect_field(nlohmann::json& object, std::string_view key, double x, double y, double width, double height) {
  object[std::string(key)] = {{"x", finite_or_null(x)},
                              {"y", finite_or_null(y)},
                              {"width", finite_or_null(width)},
                              {"height", finite_or_null(height)}};
}

}  // namespace core
