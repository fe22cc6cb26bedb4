/*
 * Works out which thinking levels a model offers and fits a requested level to them. Both steps
 * use positions in kThinkingLevels, so the order of that array decides what counts as weaker or
 * stronger. The results are views into the array, not into the caller's text.
 */
#include <algorithm>
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/models.hpp"

namespace core::models {
namespace {

constexpr std::size_t kLevelCount = std::size(kThinkingLevels);
// "xhigh" and "max" are offered only when the model's map names them.
constexpr std::size_t kStrongestDefaultLevel = 4;

std::optional<std::size_t> level_position(std::string_view level) {
  const auto* found = std::find(std::begin(kThinkingLevels), std::end(kThinkingLevels), level);
  if (found == std::end(kThinkingLevels)) return std::nullopt;
  return std::size_t(found - std::begin(kThinkingLevels));
}

}  // namespace

// A model without reasoning offers just "off", whatever its map says. With the map {"low": null,
// "xhigh": "x"}, a reasoning model offers off, minimal, medium, high and xhigh; "max" stays out
// because the map does not name it.
std::vector<std::string_view> ModelInfo::thinking_levels() const {
  if (!reasoning) return {kThinkingLevels[0]};
  const bool has_map = thinking_level_map && thinking_level_map->is_object() && !thinking_level_map->empty();
  std::vector<std::string_view> levels;
  for (std::size_t position = 0; position < kLevelCount; ++position) {
    const std::string_view level = kThinkingLevels[position];
    bool offered = position <= kStrongestDefaultLevel;
    if (has_map) {
      // Any value but null switches a level on, false and 0 included; null switches it off.
      if (const auto entry = thinking_level_map->find(level); entry != thinking_level_map->end()) {
        offered = !entry->is_null();
      }
    }
    if (offered) levels.push_back(level);
  }
  return levels;
}

std::string_view ModelInfo::clamp_thinking_level(std::string_view requested) const {
  const std::vector<std::string_view> levels = thinking_levels();
  const auto offered = [&](std::size_t position) {
    return std::find(levels.begin(), levels.end(), kThinkingLevels[position]) != levels.end();
  };
  const auto known = level_position(requested);
  if (known && offered(*known)) return kThinkingLevels[*known];
  const std::string_view weakest = levels.empty() ? kThinkingLevels[0] : levels.front();
  // An unknown name has no position to search from, so it gets the weakest offered level, which
  // need not be "off" when the map disables that.
  if (!known) return weakest;
  if (levels.empty()) return kThinkingLevels[0];

  // Stronger levels are tried first: with "low" disabled, a request for "low" gives "medium".
  for (std::size_t position = *known + 1; position < kLevelCount; ++position) {
    if (offered(position)) return kThinkingLevels[position];
  }
  // The decrement sits in the condition so that the unsigned position stops at 0 without wrapping.
  // Without a map, "xhigh" finds no "max" above it and falls to "high".
  for (std::size_t position = *known; position-- > 0;) {
    if (offered(position)) return kThinkingLevels[position];
  }
  return weakest;
}

}  // namespace core::models
