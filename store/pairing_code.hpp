#pragma once
// The pairing code a Mac shows to invite another Mac into its machine group: "pelorin1." followed by
// the URL-safe Base64 (no padding) of a compact JSON object with the one-letter keys v, g, m, u, s, e.
// The code carries the invitation's secret: it is shown to the user, never logged.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/error.hpp"
#include "base/time/rfc3339.hpp"

namespace store {

struct PairingCode {
  std::int64_t version = 1;    // "v"
  std::string group_id;        // "g"
  std::string machine_id;      // "m": the inviting Mac
  std::string url;             // "u": the inviting Mac's relay address, as written
  std::string secret;          // "s": the invitation's secret
  std::string expires;         // "e": RFC 3339
  bool operator==(const PairingCode&) const = default;
};

namespace group {

inline constexpr std::string_view kPairingPrefix = "pelorin1.";

std::expected<std::string, StoreError> encode_pairing_code(const PairingCode& code);

// Reads and checks a code typed or pasted by the user; every refusal is a Pairing error with its own
// text, and a code is never partly accepted. An expiry equal to `now` is still valid.
std::expected<PairingCode, StoreError> decode_pairing_code(std::string_view text, base::time::Instant now);

}  // namespace group
}  // namespace store
