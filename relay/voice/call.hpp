#pragma once
// One request to the audio service, as every voice route makes it: the base address and a service
// path, the key as a bearer token and nowhere else, a time limit per route, and no retry. A request
// that does not reach the service, times out or whose answer cannot be read leaves the service
// unavailable, with the unreachable text; any status comes back to the caller as it is.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.hpp"
#include "relay/voice/error.hpp"

namespace relay::voice {

class VoiceService;
struct Key;

struct ServiceCall {
  std::string method;
  std::string_view path;  // "/audio/voices", ...
  std::chrono::milliseconds timeout;
  std::vector<base::http::HeaderField> headers{};  // besides the key and the user agent
  std::optional<std::string> body = std::nullopt;
};

boost::asio::awaitable<std::expected<base::http::ClientResponse, VoiceError>> call_service(VoiceService& voice,
                                                                                        const Key& key,
                                                                                        ServiceCall call);

// The key lookup, on the blocking pool: the secret store may take long to answer.
boost::asio::awaitable<std::optional<Key>> find_key(VoiceService& voice);
// VoiceService::refused on the blocking pool, for the same reason.
boost::asio::awaitable<VoiceError> refusal(VoiceService& voice, std::uint16_t status, std::string body);

}  // namespace relay::voice
