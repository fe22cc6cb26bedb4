/*
 * Joins a plan's name and, when both counts are usable, the number of running VMs into one line.
 * The name lookup ends in a fixed word, so an answer without the expected members still gives
 * "Plan".
 */
#include "relay/connections/plan_line.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/members.hpp"

namespace relay::connections {

namespace {

std::string plan_name(const nlohmann::json& limits) {
  // The order matters: a trial tier wins over a plan name that is also present, and the plan key
  // is used only when there is no name.
  if (const auto* tier = base::json::text_member(limits, "accessTier"); tier && *tier == "trial") return "Trial";
  if (const auto* name = base::json::text_member(limits, "planName")) return *name;
  if (const auto* key = base::json::text_member(limits, "activeSandboxPlanKey")) return *key;
  return "Plan";
}

// A JSON integer of at least 0; 1.0 is a float and does not count.
std::optional<std::uint64_t> count(const nlohmann::json& limits, std::string_view name) {
  const auto* value = base::json::member(limits, name);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // Values above the signed range must take this path; reading them as signed first would make
  // them negative and drop them.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

}  // namespace

std::string plan_line(const nlohmann::json& limits) {
  auto name = plan_name(limits);
  const auto active = count(limits, "activeSandboxes");
  const auto most = count(limits, "maxActiveSandboxes");
  if (!active || !most) return name;
  return fmt::format("{} · {} of {} VMs running", name, *active, *most);
}

}  // namespace relay::connections
