#pragma once
// The one text of a free JSON value that the store writes and hashes: compact, object members in
// byte order of their names at every depth. Equal payloads written with members in any order or with
// any spacing have one canonical text, so they hash alike.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace store::code {

std::string canonical_text(const nlohmann::json& value);

// SHA-256 of a payload's canonical text, 64 lowercase hex digits.
std::string payload_hash(std::string_view canonical);
// SHA-256 of the token's UTF-8 bytes, 64 lowercase hex digits: the only form in which a token is kept.
std::string token_hash(std::string_view token);

}  // namespace store::code
