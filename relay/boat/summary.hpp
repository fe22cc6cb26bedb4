#pragma once
// How one sandbox of the sandbox service is shown to clients.
#include <nlohmann/json_fwd.hpp>

namespace relay::boat {

// Exactly the fourteen members the front end reads, each copied from the record whatever its type
// and null when the record lacks it (all null for a record that is not an object).
nlohmann::json summary(const nlohmann::json& record);

}  // namespace relay::boat
