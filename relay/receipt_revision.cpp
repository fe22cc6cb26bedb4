/*
 * Writes the revision into the receipt in place, replacing any earlier value.
 */
#include "relay/receipt_revision.hpp"

#include <nlohmann/json.hpp>

namespace relay::code {

void insert_revision(nlohmann::json& receipt, std::uint64_t revision) { receipt["revision"] = revision; }

}  // namespace relay::code
