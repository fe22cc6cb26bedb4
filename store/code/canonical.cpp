/*
 * Serialises JSON through the shared writer and hashes text, whether a canonical payload or a raw
 * token, with one SHA-256 helper.
 */
#include "store/code/canonical.hpp"

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "base/crypto/sha256.hpp"

namespace store::code {

std::string canonical_text(const nlohmann::json& value) { return base::json::dump(value); }

std::string payload_hash(std::string_view canonical) { return base::crypto::sha256_hex(canonical); }

std::string token_hash(std::string_view token) { return base::crypto::sha256_hex(token); }

}  // namespace store::code
