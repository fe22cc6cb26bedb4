#pragma once
// Any JSON value read into a generic document through the Input interface, so that both sources
// share one reading. The depth limit of the containers it opens bounds its recursion.
#include <nlohmann/json_fwd.hpp>

#include "core/read/input.hpp"

namespace core::read::detail {

Result<nlohmann::json> read_any_value(Input& input);

}  // namespace core::read::detail
