#include "pi/models/validate.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "pi/models/catalog.hpp"

namespace pi::models {

namespace {

// Texts that end up in the agent's configuration file and in the model picker: one line each.
bool acceptable_text(std::string_view text) {
  return base::text::count_scalars(text) <= kModelTextMaxCharacters && text.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

// The limits are unsigned counts, so a negative one is as invalid as one too large.
bool within(const std::optional<std::int64_t>& limit, std::int64_t largest) {
  return !limit || (*limit >= 0 && *limit <= largest);
}

}  // namespace

std::expected<core::models::DiscoveredModel, std::string> validate_discovered_model(const core::models::DiscoveredModel& model) {
  core::models::DiscoveredModel cleaned = model;
  cleaned.id = std::string(base::text::trim_white_space(model.id));
  cleaned.name = std::string(base::text::trim_white_space(model.name));
  if (cleaned.id.empty() || !acceptable_text(cleaned.id)) return std::unexpected(std::string("model ID is invalid"));
  if (cleaned.name.empty()) cleaned.name = cleaned.id;
  if (!acceptable_text(cleaned.name)) return std::unexpected(fmt::format("model name for {} is invalid", cleaned.id));
  if (!within(cleaned.context_window, kContextWindowMax)) return std::unexpected(fmt::format("context window for {} is invalid", cleaned.id));
  if (!within(cleaned.max_tokens, kOutputLimitMax)) return std::unexpected(fmt::format("output limit for {} is invalid", cleaned.id));
  cleaned.input.clear();
  for (const auto& entry : model.input)
    if (entry == "text" || entry == "image") cleaned.input.push_back(entry);
  if (cleaned.input.empty()) cleaned.input = {"text"};
  return cleaned;
}

}  // namespace pi::models
