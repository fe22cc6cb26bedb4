#pragma once
// The OpenCode connection status shown in the settings, built from what the agent daemon reports:
// its model catalogue, its credential status and the models in the agent's model scope.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/models.hpp"

namespace pi::opencode {

struct OpencodeModel {
  std::string id;
  std::string name;
  bool shown = false;  // offered in the model picker
  bool opencode_only = false;
  bool reasoning = false;
  bool images = false;
  std::optional<std::int64_t> context_window;
  bool operator==(const OpencodeModel&) const = default;
};

struct OpencodeService {
  std::string provider;
  std::string name;
  std::string credential;  // the daemon's "source" of the credential; empty when not configured
  std::vector<OpencodeModel> models;
  bool all_models = false;
  bool operator==(const OpencodeService&) const = default;
};

struct OpencodeStatus {
  std::vector<OpencodeService> services;  // "opencode" (OpenCode Zen), then "opencode-go" (OpenCode Go)
  bool app_key_available = false;
  bool operator==(const OpencodeStatus&) const = default;
};

// A missing or malformed part of the daemon's answers reads as false and empty values.
OpencodeStatus status_from_agentd(const std::vector<core::models::ModelInfo>& catalogue,
                                  const core::models::ModelRef& default_model, const nlohmann::json& credentials,
                                  const std::vector<core::models::ModelInfo>& scoped);

// {"services", "appKeyAvailable"}, each record's members in their declared order.
nlohmann::ordered_json to_ordered(const OpencodeStatus& status);

}  // namespace pi::opencode
