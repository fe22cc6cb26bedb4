/*
 * Answers with the list of voices, from the stored copy while it is fresh and otherwise from the
 * voice service. A failed request to the service still gives a list, marked unavailable, so the
 * client gets a 200 either way. That list is handed to the store like a good one.
 */
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/voice/routes.hpp"
#include "relay/voice/call.hpp"
#include "relay/voice/service.hpp"

namespace relay::routes::voice {

namespace {

using relay::voice::VoiceList;

// Every failure becomes a list that is not available, with the reason the user sees.
boost::asio::awaitable<VoiceList> ask_service(VoiceService& voice) {
  const auto key = co_await relay::voice::find_key(voice);
  if (!key) co_return VoiceList::unavailable(std::string(relay::voice::kNoKeyText));
  relay::voice::ServiceCall call{.method = "GET", .path = "/audio/voices", .timeout = voice.timings().list_request};
  auto answer = co_await relay::voice::call_service(voice, *key, std::move(call));
  if (!answer) co_return VoiceList::unavailable(std::move(answer.error().message));
  // The status is checked before the body is read as a list, so a refusal's body goes to refusal()
  // for its message instead.
  if (answer->status < 200 || answer->status > 299) {
    auto refused = co_await relay::voice::refusal(voice, answer->status, std::move(answer->body));
    co_return VoiceList::unavailable(std::move(refused.message));
  }
  co_return relay::voice::read_voice_list(answer->body);
}

}  // namespace

boost::asio::awaitable<base::http::Response> voices(state::Access& access, VoiceService& voice,
                                                    base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers)) {
    co_return ApiError::invalid_access_key().into_response();
  }
  // HEAD is refused before the list is looked up, so it cannot cause a call to the service.
  if (request.method == base::http::Method::head) co_return ApiError::method_not_allowed().into_response();
  auto list = voice.fresh_voices();
  if (!list) {
    list = co_await ask_service(voice);
    voice.store_voices(*list);
  }
  co_return json_text_response(200, relay::voice::write_voice_list(*list));
}

}  // namespace relay::routes::voice
