#pragma once
// Models offered by the agent daemon's catalogue or found at a user's endpoint, and the rules the
// relay applies to them: thinking levels and their clamping, the backend that runs a model, and
// which catalogue entries the model picker shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>  // the thinking-level map is any JSON value

#include "core/read.hpp"

namespace core::models {

// The thinking levels from weakest to strongest; rules compare their positions on this scale.
inline constexpr std::string_view kThinkingLevels[] = {"off", "minimal", "low", "medium", "high", "xhigh", "max"};

struct ModelRef {
  std::string provider;
  std::string id;
  bool operator==(const ModelRef&) const = default;

  // Reads {"provider", "id"} (or its array form) from a parsed value.
  static read::Result<ModelRef> deserialize(const nlohmann::json& value);
};

// One entry of the agent daemon's model catalogue, identified by (provider, id).
struct ModelInfo {
  std::string provider;
  std::string id;
  std::string name;
  bool reasoning = false;
  std::vector<std::string> input;
  std::optional<nlohmann::json> thinking_level_map;
  std::optional<std::int64_t> context_window;
  bool free = false;
  bool operator==(const ModelInfo&) const = default;

  // The levels the model offers, weakest first; they point into kThinkingLevels.
  std::vector<std::string_view> thinking_levels() const;

  // The offered level nearest to `requested`, preferring a stronger one; "off" when none is offered.
  std::string_view clamp_thinking_level(std::string_view requested) const;

  // Reads the catalogue list of the agent daemon's answer.
  static read::Result<std::vector<ModelInfo>> deserialize_list(const nlohmann::json& value);
};

// A model found at a user's OpenAI-compatible endpoint.
struct DiscoveredModel {
  std::string id;
  std::string name;
  std::string owned_by;
  bool reasoning = false;
  std::vector<std::string> input;
  std::optional<std::int64_t> context_window;
  std::optional<std::int64_t> max_tokens;
  bool operator==(const DiscoveredModel&) const = default;
};

using Catalogue = std::vector<ModelInfo>;

// "opencode" when the catalogue has a free "opencode" entry for the reference, else the empty text
// (the default agent).
std::string_view backend_for(const Catalogue& catalogue, const ModelRef& model);

// The entries the model picker shows, in catalogue order.
std::vector<const ModelInfo*> picker_models(const Catalogue& catalogue);

std::optional<ModelRef> preferred_selection(const Catalogue& catalogue);

// One of the retired local-model selections that are moved to a current model.
bool old_spark_selection(const ModelRef& model);

bool model_visible_in_picker(const ModelRef& model);

// The first successor of a retired selection that the catalogue offers.
std::optional<ModelRef> local_compatibility_replacement(const ModelRef& model, const Catalogue& catalogue);

// Writers: the catalogue answer is text in declaration order; client answers are sorted values.
nlohmann::ordered_json to_ordered(const ModelInfo& model);
std::string to_text(const ModelInfo& model);
nlohmann::ordered_json to_ordered(const ModelRef& model);
std::string to_text(const ModelRef& model);
nlohmann::json to_value(const ModelRef& model);
nlohmann::json to_value(const DiscoveredModel& model);

}  // namespace core::models

namespace core::read {

template <>
struct RecordTraits<models::ModelRef> {
  static constexpr std::string_view name = "ModelRef";
  static constexpr auto members =
      std::tuple{required("provider", &models::ModelRef::provider), required("id", &models::ModelRef::id)};
};

template <>
struct RecordTraits<models::ModelInfo> {
  static constexpr std::string_view name = "ModelInfo";
  static constexpr auto members = std::tuple{
      required("provider", &models::ModelInfo::provider),
      required("id", &models::ModelInfo::id),
      required("name", &models::ModelInfo::name),
      required("reasoning", &models::ModelInfo::reasoning),
      required("input", &models::ModelInfo::input),
      optional("thinkingLevelMap", &models::ModelInfo::thinking_level_map),
      optional("contextWindow", &models::ModelInfo::context_window),
      defaulted("free", &models::ModelInfo::free),
  };
};

template <>
struct RecordTraits<models::DiscoveredModel> {
  static constexpr std::string_view name = "DiscoveredModel";
  static constexpr auto members = std::tuple{
      required("id", &models::DiscoveredModel::id),
      required("name", &models::DiscoveredModel::name),
      defaulted("ownedBy", &models::DiscoveredModel::owned_by),
      required("reasoning", &models::DiscoveredModel::reasoning),
      required("input", &models::DiscoveredModel::input),
      optional("contextWindow", &models::DiscoveredModel::context_window),
      optional("maxTokens", &models::DiscoveredModel::max_tokens),
  };
};

// The readers are instantiated once, in core/models/records.cpp.
extern template Result<models::ModelRef> read_record<models::ModelRef>(Input&);
extern template Result<models::ModelInfo> read_record<models::ModelInfo>(Input&);
extern template Result<models::DiscoveredModel> read_record<models::DiscoveredModel>(Input&);

}  // namespace core::read
