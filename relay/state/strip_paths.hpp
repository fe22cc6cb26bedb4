#pragma once
// Session files are the Mac's business: clients never see where a chat lives on disk.
#include <nlohmann/json_fwd.hpp>

namespace relay::state {

// The value with every object member named "path" removed, at any depth.
nlohmann::json strip_paths(nlohmann::json value);

}  // namespace relay::state
