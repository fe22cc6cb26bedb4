#pragma once
// The voice service's base address: how a typed address is checked, and the host named in messages.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace relay::voice {

inline constexpr std::string_view kBadScheme = "The address must start with http:// or https://";
inline constexpr std::string_view kUnreachableAddress = "That is not an address the voice service can be reached at";
inline constexpr std::size_t kAddressLimit = 512;

// Trimmed and without "/" at its end; nothing when that leaves nothing (which is no error); otherwise
// one of the two refusal texts above.
std::expected<std::optional<std::string>, std::string> clean_base_url(std::string_view text);

// What follows the scheme up to the first "/", "?" or "#"; a port stays with the host.
std::string host_of(std::string_view base_url);

}  // namespace relay::voice
