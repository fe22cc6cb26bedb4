/*
 * Takes a recording from a client, forwards it to the voice service as a multipart form and
 * answers with the transcript. The audio type and the declared length are checked before the body
 * is read, and the body then flows piece by piece into the form's open file part. The key is
 * looked up once the recording is complete, and the finished form is moved into the call. Where
 * the size limit is exceeded, the rest of the upload is drained within bounds before the error
 * goes out.
 */
#include <charconv>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/crypto/random.hpp"
#include "base/http/multipart.hpp"
#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/text/white_space.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/routes/voice/error.hpp"
#include "relay/routes/voice/routes.hpp"
#include "relay/routes/voice/transcription.hpp"
#include "relay/voice/audio_type.hpp"
#include "relay/voice/call.hpp"
#include "relay/voice/service.hpp"

namespace relay::routes::voice {

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;
constexpr std::string_view kTooLarge = "audio is larger than 25 MB";

ApiError too_large() { return {413, std::string(kTooLarge)}; }

// A length the client declares; one that does not parse is no declaration.
std::optional<std::uint64_t> declared_length(const base::http::Headers& headers) {
  auto text = headers.get("content-length");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // std::from_chars takes no leading plus sign, so one is removed by hand: "+12" gives 12.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // The parse must use up the whole text, or "12a" would pass as 12. An empty text, a minus sign
  // and a number beyond 64 bits also give no length.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return length;
}

// Reads the whole recording into the form's open file part, so that it is held once on its way to the
// service; else the error to answer. An upload over the limit is drained first.
boost::asio::awaitable<std::expected<void, ApiError>> read_recording(base::http::BodyReader& body,
                                                                     base::http::MultipartBody& form,
                                                                     const relay::voice::Timings& timings) {
  std::size_t size = 0;
  for (;;) {
    auto piece = co_await body.read_piece(kPieceSize);
    if (!piece) co_return std::unexpected(ApiError::bad_request("audio could not be read"));
    // An empty piece marks the end of the body, not a failure.
    if (piece->empty()) break;
    // Tested before the piece is added, so the form never holds more recording than the limit.
    // With 26,214,000 bytes held, a piece of 400 reaches 26,214,400 and passes, while one of 401
    // is refused.
    if (size + piece->size() > kRecordingLimit) {
      // The refused piece is part of the count, as it has been read although it is dropped.
      co_await drain_body(body, size + piece->size(), timings);
      co_return std::unexpected(too_large());
    }
    size += piece->size();
    form.add_file_bytes(*piece);
  }
  if (size == 0) co_return std::unexpected(ApiError::bad_request("audio is empty"));
  co_return std::expected<void, ApiError>{};
}

std::expected<nlohmann::json, ApiError> transcript_of(const std::string& body) {
  // Unparsable JSON becomes null, which has no "text", so it ends in the same error as an answer
  // that lacks the member.
  const auto value = base::json::parse(body).value_or(nullptr);
  const auto* text = base::json::text_member(value, "text");
  if (!text) return std::unexpected(unreadable_transcript());
  nlohmann::json answer = {{"text", *text}};
  // These two are optional and copied as the service sent them, with no check of their kind; an
  // absent or null one is left out of the answer.
  for (const char* name : {"language", "duration"}) {
    if (const auto* member = base::json::member(value, name); member && !member->is_null()) answer[name] = *member;
  }
  return answer;
}

}  // namespace

ApiError unreadable_transcript() {
  return api_error(relay::voice::VoiceError::bad_answer("The voice service sent a transcript that could not be read."));
}

std::optional<std::string> usable_language(std::string_view query) {
  const auto value = query_value(query, "language");
  if (!value) return std::nullopt;
  const auto trimmed = base::text::trim_white_space(*value);
  // An unusable value is dropped, not refused: "en-US" is passed on, while "en_US" gives nothing
  // and the recording is sent without a language.
  if (trimmed.empty() || trimmed.size() > 16) return std::nullopt;
  for (const char c : trimmed) {
    const bool allowed = c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!allowed) return std::nullopt;
  }
  return std::string(trimmed);
}

void language_part(base::http::MultipartBody& body, const std::optional<std::string>& language) {
  if (language) body.add_field("language", *language);
}

boost::asio::awaitable<void> drain_body(base::http::BodyReader& body, std::size_t counted,
                                        const relay::voice::Timings& timings) {
  // The deadline is set once for the whole drain, so a client that keeps sending small pieces
  // cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + timings.drain_time;
  // The count is tested before each read, so the total can pass drain_bytes by the last piece
  // read.
  while (counted <= timings.drain_bytes) {
    auto piece = co_await body.read_piece(kPieceSize, deadline);
    if (!piece || piece->empty()) co_return;
    counted += piece->size();
  }
}

boost::asio::awaitable<base::http::Response> transcribe(state::Access& access, VoiceService& voice,
                                                        base::http::Request& request, base::http::BodyReader& body) {
  if (!authenticated_device(access, request.query(), request.headers)) {
    co_return ApiError::invalid_access_key().into_response();
  }
  // A missing header is looked up as an empty type, and a type that is not supported is answered
  // before any of the body is read.
  const auto type = relay::voice::audio_type(visible_header(request.headers, "content-type").value_or(""));
  if (!type) co_return ApiError{415, std::string(relay::voice::kUnsupportedAudio)}.into_response();
  const auto length = declared_length(request.headers);
  // The declared length only allows an early refusal; a missing or understated one is caught by
  // the running count in read_recording(). Nothing has been read yet, so the drain starts at 0.
  // Past this check the length is small enough for the cast to std::size_t below.
  if (length && *length > kRecordingLimit) {
    co_await drain_body(body, 0, voice.timings());
    co_return too_large().into_response();
  }
  // The boundary separates the parts and must not occur in the audio, which is why it carries
  // random digits.
  const auto boundary = base::crypto::random_hex(16);
  if (!boundary) co_return ApiError{500, boundary.error().message()}.into_response();
  // The form is begun before the recording arrives, and sized for the length the client declared.
  base::http::MultipartBody form("pelorin-" + *boundary, static_cast<std::size_t>(length.value_or(0)) + 1'024);
  // The plain fields go in before begin_file(), because the bytes that follow it belong to the
  // open file part.
  form.add_field("model", "pelorin-transcribe");
  language_part(form, usable_language(request.query()));
  form.begin_file("file", type->file_name, type->type);
  auto recording = co_await read_recording(body, form, voice.timings());
  if (!recording) co_return std::move(recording).error().into_response();
  const auto key = co_await relay::voice::find_key(voice);
  if (!key) {
    co_return api_error(relay::voice::VoiceError::unavailable(std::string(relay::voice::kNoKeyText))).into_response();
  }
  // Named rather than a temporary inside co_await: g++ 12 cannot build this one there.
  relay::voice::ServiceCall call{.method = "POST",
                                 .path = "/audio/transcriptions",
                                 .timeout = voice.timings().transcription_request,
                                 .headers = {{"Content-Type", form.content_type()}},
                                 .body = std::move(form).finish()};
  // The call's initializers run in the order written, so the content type is read from the form
  // before finish() uses the form up.
  auto answer = co_await relay::voice::call_service(voice, *key, std::move(call));
  if (!answer) co_return api_error(std::move(answer).error()).into_response();
  if (answer->status < 200 || answer->status > 299) {
    co_return api_error(co_await relay::voice::refusal(voice, answer->status, std::move(answer->body))).into_response();
  }
  auto transcript = transcript_of(answer->body);
  if (!transcript) co_return std::move(transcript).error().into_response();
  co_return json_response(200, std::move(*transcript));
}

}  // namespace relay::routes::voice
