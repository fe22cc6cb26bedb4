/*
 * Sends a request to the voice service with the current base address and the given key, and moves
 * key lookups and refusal texts onto the blocking pool. The coroutines hold references, so the
 * service, and the key in call_service, must outlive the awaitable.
 */
#include "relay/voice/call.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "base/http/user_agent.hpp"
#include "relay/voice/service.hpp"

namespace relay::voice {

boost::asio::awaitable<std::expected<base::http::ClientResponse, VoiceError>> call_service(VoiceService& voice,
                                                                                        const Key& key,
                                                                                        ServiceCall call) {
  base::http::ClientRequest request;
  request.url = voice.base_url() + std::string(call.path);
  // The caller's headers are appended after these two and do not replace them.
  request.headers = {{"Authorization", "Bearer " + key.text}, base::http::user_agent_header()};
  for (auto& header : call.headers) request.headers.push_back(std::move(header));
  request.timeout = call.timeout;
  auto answer = co_await voice.client().send(std::move(call.method), std::move(request), std::move(call.body));
  // Only a missing answer is an error here; a 401 or 500 is returned as a response, for the caller
  // to pass to refusal.
  if (!answer) co_return std::unexpected(VoiceError::unavailable(voice.unreachable(answer.error().timed_out())));
  co_return std::move(*answer);
}

boost::asio::awaitable<std::optional<Key>> find_key(VoiceService& voice) {
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto lookup = [&voice] { return voice.key(); };
  auto found = co_await base::async::run_blocking(std::move(lookup));
  // A lookup that could not be run reads the same as having no key.
  co_return found ? std::move(*found) : std::nullopt;
}

boost::asio::awaitable<VoiceError> refusal(VoiceService& voice, std::uint16_t status, std::string body) {
  // The body is moved into the closure because the work runs on another thread.
  auto word = [&voice, status, body = std::move(body)] { return voice.refused(status, body); };
  auto refused = co_await base::async::run_blocking(std::move(word));
  co_return refused ? std::move(*refused)
                    : VoiceError::bad_answer("The voice service answered " + std::to_string(status) + ".");
}

}  // namespace relay::voice
