#pragma once
// A chat's reference list as JSON: [{"path": ...}, ...] in the order the documents were attached.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/protocol.hpp"

namespace pi::documents {

nlohmann::json to_value(const std::vector<core::protocol::DocumentRef>& references);

}  // namespace pi::documents
