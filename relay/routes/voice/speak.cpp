/*
 * Turns a client's text into speech through the voice service and passes the audio back.
 * Authentication comes first, then the checks of the body, then the key, so a bad request is
 * refused before the service is called. The service's answer is judged by its status, its type and
 * whether it has a body, and only then are its bytes moved into the response.
 */
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "base/try.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/voice/error.hpp"
#include "relay/routes/voice/routes.hpp"
#include "relay/voice/call.hpp"
#include "relay/voice/service.hpp"

namespace relay::routes::voice {

namespace {

constexpr std::size_t kTextLimit = 4'000;
constexpr std::string_view kDefaultAudioType = "audio/wav";
constexpr std::string_view kNoAudio = "The voice service sent no audio.";

// The voice can be missing or blank; speak() treats both alike and takes the default voice. The
// speed stays 1.0 unless the body gives one.
struct SpeechRequest {
  std::string text;
  std::optional<std::string> voice;
  double speed = 1.0;
};

std::expected<SpeechRequest, ApiError> read_request(const std::string& body) {
  const auto value = base::json::parse(body).value_or(nullptr);
  if (!value.is_object()) return std::unexpected(ApiError::bad_request("request body must be JSON"));
  SpeechRequest request;
  const auto* text = base::json::text_member(value, "text");
  // A missing text and one of white space alone both end up empty here and share one refusal.
  const auto trimmed = text ? base::text::trim_white_space(*text) : "";
  if (trimmed.empty()) return std::unexpected(ApiError::bad_request("text is required"));
  // The limit applies after trimming and counts Unicode scalars, not bytes: 4,000 letters "é" take
  // 8,000 bytes in UTF-8 and still pass.
  if (base::text::count_scalars(trimmed) > kTextLimit) {
    return std::unexpected(ApiError::bad_request("text is longer than 4,000 characters"));
  }
  request.text = std::string(trimmed);
  if (const auto voice = value.find("voice"); voice != value.end() && !voice->is_null()) {
    if (!voice->is_string()) return std::unexpected(ApiError::bad_request("voice must be a string"));
    request.voice = std::string(base::text::trim_white_space(voice->get_ref<const std::string&>()));
  }
  if (const auto speed = value.find("speed"); speed != value.end() && !speed->is_null()) {
    // The kind is tested first because get<double>() throws on a value such as "fast". Both ends
    // belong to the range: 0.25 and 4 pass, 4.1 is refused.
    const bool in_range = speed->is_number() && speed->get<double>() >= 0.25 && speed->get<double>() <= 4.0;
    if (!in_range) return std::unexpected(ApiError::bad_request("speed must be a number from 0.25 to 4"));
    request.speed = speed->get<double>();
  }
  return request;
}

// A value the server could not write as a header falls back to the default type.
bool valid_header_value(std::string_view value) {
  // Refuses control characters other than tab, and DEL. Without the cast, a byte such as 0xC3
  // would be negative where char is signed and would wrongly count as below 0x20.
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// Compares only the start, so "Application/JSON; charset=utf-8" matches too. Only the header's
// side is lowered, so the constant must stay in lower case.
bool starts_with_json(std::string_view type) {
  constexpr std::string_view json = "application/json";
  return type.size() >= json.size() && std::ranges::equal(type.substr(0, json.size()), json, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

boost::asio::awaitable<base::http::Response> speak(state::Access& access, VoiceService& voice,
                                                   base::http::Request& request) {
  if (!authenticated_device(access, request.query(), request.headers)) {
    co_return ApiError::invalid_access_key().into_response();
  }
  auto speech = read_request(request.body);
  if (!speech) co_return std::move(speech).error().into_response();
  const auto key = co_await relay::voice::find_key(voice);
  if (!key) {
    co_return api_error(relay::voice::VoiceError::unavailable(std::string(relay::voice::kNoKeyText))).into_response();
  }
  // A voice of blanks was trimmed to an empty string in read_request(), hence the second test.
  const auto chosen = speech->voice && !speech->voice->empty() ? *speech->voice : voice.default_voice();
  const nlohmann::json body = {{"input", speech->text},
                               {"model", "pelorin-speak"},
                               {"response_format", "wav"},
                               {"speed", speech->speed},
                               {"voice", chosen}};
  // Named rather than a temporary inside co_await: g++ 12 cannot build this one there.
  relay::voice::ServiceCall call{.method = "POST",
                                 .path = "/audio/speech",
                                 .timeout = voice.timings().speech_request,
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = body.dump()};
  auto answer = co_await relay::voice::call_service(voice, *key, std::move(call));
  if (!answer) co_return api_error(std::move(answer).error()).into_response();
  // Outside 200 to 299 the body is no audio but the service's refusal, which refusal() turns into
  // the error to answer.
  if (answer->status < 200 || answer->status > 299) {
    co_return api_error(co_await relay::voice::refusal(voice, answer->status, std::move(answer->body))).into_response();
  }
  const auto given = answer->headers.get("content-type");
  const std::string type = given && valid_header_value(*given) ? std::string(*given) : std::string(kDefaultAudioType);
  // A success status does not prove there is sound: an empty body or a JSON one becomes a bad
  // answer instead of reaching the client as audio. A body without a content type passes, since
  // its type has already become the default.
  if (answer->body.empty() || starts_with_json(type)) {
    co_return api_error(relay::voice::VoiceError::bad_answer(std::string(kNoAudio))).into_response();
  }
  base::http::Response response;
  response.headers.add("content-type", type);
  // Tells the client and caches between not to keep the speech.
  response.headers.add("cache-control", "no-store");
  response.body = std::move(answer->body);
  co_return response;
}

}  // namespace relay::routes::voice
