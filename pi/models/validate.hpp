#pragma once
// The check of a model the user chose from a discovery answer, as the client sends it back.
#include <expected>
#include <string>

#include "core/models.hpp"

namespace pi::models {

inline constexpr std::int64_t kContextWindowMax = 100'000'000;
inline constexpr std::int64_t kOutputLimitMax = 10'000'000;

// A copy with trimmed id and name (the id when the name is empty) and an input list of "text" and
// "image" only; or the message naming what is wrong.
std::expected<core::models::DiscoveredModel, std::string> validate_discovered_model(const core::models::DiscoveredModel& model);

}  // namespace pi::models
