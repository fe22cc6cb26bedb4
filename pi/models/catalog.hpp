#pragma once
// Reading the model list of an OpenAI-compatible server ({"data": [...]}, as GET <base>/models
// answers it) into the models offered to the user.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models.hpp"

namespace pi::models {

inline constexpr std::size_t kModelTextMaxCharacters = 240;
inline constexpr std::size_t kOwnerMaxCharacters = 160;

struct EndpointCatalog {
  std::string base_url;  // the base URL that answered
  std::string suggested_provider;  // left empty by parse_model_catalog; the caller fills it
  std::vector<core::models::DiscoveredModel> models;
  bool operator==(const EndpointCatalog&) const = default;
};

// Entries without a usable id, and later entries of an id already seen, are dropped; the rest come
// sorted by their lower-cased names (a stable sort). The caller has checked that "data" is an array.
std::expected<EndpointCatalog, std::string> parse_model_catalog(const nlohmann::json& answer, std::string_view base_url);

// {"baseUrl", "suggestedProvider", "models"}
nlohmann::json to_value(const EndpointCatalog& catalog);

}  // namespace pi::models
