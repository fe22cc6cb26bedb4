#include "store/code/canonical.hpp"

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "store/devices.hpp"

namespace store::code {

std::string canonical_text(const nlohmann::json& value) { return base::json::dump(value); }

std::string payload_hash(std::string_view canonical) { return devices::hash_key(canonical); }

std::string token_hash(std::string_view token) { return devices::hash_key(token); }

}  // namespace store::code
