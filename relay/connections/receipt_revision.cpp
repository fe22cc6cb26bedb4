/*
 * Sets one member, replacing an earlier value; a null receipt becomes an object.
 */
#include "relay/connections/receipt_revision.hpp"

#include <nlohmann/json.hpp>

namespace relay {

void insert_revision(nlohmann::json& receipt, std::uint64_t revision) { receipt["revision"] = revision; }

}  // namespace relay
