#pragma once
// The Boat card's plan line, from the sandbox service's "/limits" answer: "Trial · 1 of 3 VMs running",
// or the plan's name alone when the counts are not both whole numbers of at least 0.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace relay::connections {

std::string plan_line(const nlohmann::json& limits);

}  // namespace relay::connections
