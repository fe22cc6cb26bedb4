#pragma once
// The revision member of a coding command receipt, written beside the receipt's other members.
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace relay {

// Always written, 0 included.
void insert_revision(nlohmann::json& receipt, std::uint64_t revision);

}  // namespace relay
