#pragma once
// Who is calling: the holder of the relay token (the device "local"), a paired device by its key, a
// browser by its device cookie, or an agent by the capability minted for its chat. Guards read only
// the headers and the query, and answer an identity or an ApiError.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/headers.hpp"
#include "relay/error.hpp"

namespace relay::state {
class Access;
class Capabilities;
}  // namespace relay::state

namespace relay::routes {

inline constexpr std::string_view kLocalDevice = "local";
inline constexpr std::string_view kSessionHeader = "x-pelorin-session";

// A "key" in the query gives none, whatever else the request carries.
std::optional<std::string> authenticated_device(state::Access& access, std::string_view query,
                                                const base::http::Headers& headers);
std::optional<std::string> bearer_device(state::Access& access, const base::http::Headers& headers);
// A cookie the table does not know, or whose device is gone, is tried once as a device key.
std::optional<std::string> cookie_device(state::Access& access, std::string_view value);

// The chat a panel's request is about, which proves nothing: the trimmed "x-pelorin-session" header
// when it is visible text and not blank, else the trimmed query value "sessionId"; none when blank.
std::optional<std::string> session_id(std::string_view query, const base::http::Headers& headers);

// The chat of the bearer capability; 403 when it was minted for another chat than `required`.
std::expected<std::string, ApiError> require_capability(state::Capabilities& capabilities,
                                                        const base::http::Headers& headers,
                                                        const std::optional<std::string>& required);
// A capability for the chat, or a device naming the chat in "x-pelorin-session".
std::expected<std::string, ApiError> require_session_auth(state::Access& access, std::string_view query,
                                                          const base::http::Headers& headers);

}  // namespace relay::routes
