/*
 * Works out who is calling and which chat the call is for. A device is known by its bearer key or,
 * failing that, by the session cookie, and the relay's own token counts as kLocalDevice. A
 * capability is a bearer key bound to one chat. require_session_auth joins both: it tries the
 * capability first, then falls back to a device that names its chat in the header.
 */
#include "relay/routes/guards.hpp"

#include <chrono>


#include "base/crypto/same_secret.hpp"
#include "base/text/white_space.hpp"
#include "relay/routes/origin_guard.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "store/devices.hpp"

namespace relay::routes {

namespace {

// The key of the first "authorization" header when it is "Bearer " and a key.
std::optional<std::string> bearer_key(const base::http::Headers& headers) {
  constexpr std::string_view scheme = "Bearer ";
  const auto value = visible_header(headers, "authorization");
  // The scheme is matched with its case and its space, so "bearer abc" counts as no key.
  if (!value || value->size() <= 6 || !value->starts_with(scheme)) return std::nullopt;
  const auto key = base::text::trim_white_space(value->substr(scheme.size()));
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

bool is_relay_token(const std::string& token, const std::string& key) {
  // An empty relay token must match nothing, so it is ruled out before the comparison.
  return !token.empty() && base::crypto::same_secret(token, key);
}

std::optional<std::string> device_with_key(state::Access& access, std::string_view key) {
  const auto device = access.devices->authenticate(key, std::chrono::system_clock::now());
  if (!device) return std::nullopt;
  return device->id;
}

// The trimmed chat header when it is present, visible text and not blank.
std::optional<std::string> named_chat(const base::http::Headers& headers) {
  const auto value = visible_header(headers, kSessionHeader);
  if (!value) return std::nullopt;
  const auto chat = base::text::trim_white_space(*value);
  if (chat.empty()) return std::nullopt;
  return std::string(chat);
}

ApiError scoped_elsewhere() { return {403, "capability is scoped to another session"}; }

}  // namespace

std::optional<std::string> bearer_device(state::Access& access, const base::http::Headers& headers) {
  const auto key = bearer_key(headers);
  if (!key) return std::nullopt;
  if (is_relay_token(access.token(), *key)) return std::string(kLocalDevice);
  return device_with_key(access, *key);
}

std::optional<std::string> cookie_device(state::Access& access, std::string_view value) {
  // The callback turns down a cookie whose device is no longer active. kLocalDevice passes without
  // a lookup in the device store.
  const auto holder = access.tickets.cookie_owner(
      value, std::chrono::system_clock::now(),
      [&](const std::string& owner) { return owner == kLocalDevice || access.devices->is_active(owner); });
  if (holder) return holder->owner;
  // A value that is no accepted ticket may still be a device's own key, so it is tried as one.
  return device_with_key(access, value);
}

std::optional<std::string> authenticated_device(state::Access& access, std::string_view query,
                                                const base::http::Headers& headers) {
  // A "key" in the query refuses the request even when its header or cookie is good, so
  // credentials in the address do not work.
  if (query_value(query, "key")) return std::nullopt;
  // An unknown bearer key does not end the search; the cookie is still tried.
  if (auto device = bearer_device(access, headers)) return device;
  const auto value = cookie(headers, kSessionCookie);
  if (!value) return std::nullopt;
  return cookie_device(access, *value);
}

std::optional<std::string> session_id(std::string_view query, const base::http::Headers& headers) {
  // The header wins over the query: with "c1" there and sessionId=c2 the result is "c1", while a
  // blank header gives "c2". This only reads the name and proves no right to the chat.
  if (auto named = named_chat(headers)) return named;
  const auto asked = query_value(query, "sessionId");
  if (!asked) return std::nullopt;
  const auto chat = base::text::trim_white_space(*asked);
  if (chat.empty()) return std::nullopt;
  return std::string(chat);
}

std::expected<std::string, ApiError> require_capability(state::Capabilities& capabilities,
                                                        const base::http::Headers& headers,
                                                        const std::optional<std::string>& required) {
  const auto key = bearer_key(headers);
  if (!key) return std::unexpected(ApiError::invalid_access_key());
  auto chat = capabilities.session_of(*key);
  if (!chat) return std::unexpected(ApiError::invalid_access_key());
  // With a key bound to "c1", a required "c2" gives 403 and an absent requirement gives "c1". A
  // missing or unknown key has already been answered with 401.
  if (required && *required != *chat) return std::unexpected(scoped_elsewhere());
  return std::move(*chat);
}

std::expected<std::string, ApiError> require_session_auth(state::Access& access, std::string_view query,
                                                          const base::http::Headers& headers) {
  // With no chat required, this fails only for a missing or unknown capability, so the bearer key
  // may still be a device's and the check goes on below.
  if (auto chat = require_capability(*access.capabilities, headers, std::nullopt)) {
    const auto named = named_chat(headers);
    // The capability already settles the chat, so the header may be absent, but naming another
    // chat is refused and not ignored.
    if (named && *named != *chat) return std::unexpected(scoped_elsewhere());
    return chat;
  }
  if (!authenticated_device(access, query, headers)) return std::unexpected(ApiError::invalid_access_key());
  auto named = named_chat(headers);
  // A device is not bound to one chat, so it has to name it, and only the header counts here; a
  // sessionId in the query is not read.
  if (!named) return std::unexpected(ApiError::invalid_access_key());
  return std::move(*named);
}

}  // namespace relay::routes
