/*
 * Answers reads and writes of the voice settings. Both handlers authenticate the device first and
 * end in the same answer, so a client gets the same four members after a save as after a read. A
 * save is further limited to the local device, and its body is parsed, checked and stored in one
 * job handed to run_blocking.
 */
#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/json/parse.hpp"
#include "base/try.hpp"
#include "relay/json_response.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/voice/error.hpp"
#include "relay/routes/voice/routes.hpp"
#include "relay/voice/call.hpp"
#include "relay/voice/service.hpp"

namespace relay::routes::voice {

namespace {

using relay::voice::KeySource;

// A member absent or null is not given; any other kind but a string is refused.
std::expected<std::optional<std::string>, ApiError> optional_text(const nlohmann::json& body, const char* name) {
  const auto member = body.find(name);
  if (member == body.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) return std::unexpected(ApiError::bad_request(std::string(name) + " must be a string"));
  return member->get<std::string>();
}

// Both members are checked before either is saved; an address saved before the key fails stays.
std::expected<void, ApiError> save(VoiceService& voice, const std::string& body) {
  // A body that does not parse becomes JSON null, so broken JSON and valid JSON of another kind,
  // such as [1], meet the same refusal.
  const auto value = base::json::parse(body).value_or(nullptr);
  if (!value.is_object()) return std::unexpected(ApiError::bad_request("request body must be JSON"));
  const auto base_url = TRY(optional_text(value, "baseUrl"));
  const auto api_key = TRY(optional_text(value, "apiKey"));
  // An empty string still counts as given and goes on to the service; an absent or null member
  // leaves the stored value alone.
  if (base_url) {
    if (auto saved = voice.set_base_url(*base_url); !saved) return std::unexpected(api_error(std::move(saved).error()));
  }
  if (api_key) {
    if (auto saved = voice.set_key(*api_key); !saved) return std::unexpected(api_error(std::move(saved).error()));
  }
  return {};
}

}  // namespace

boost::asio::awaitable<base::http::Response> settings_answer(VoiceService& voice, bool can_change) {
  const auto key = co_await relay::voice::find_key(voice);
  // The key itself stays out of the answer: only the name of its source is sent, KeySource::none
  // when no key is found.
  co_return json_response(200, {{"baseUrl", voice.base_url()},
                                {"canChange", can_change},
                                {"defaultBaseUrl", relay::voice::kDefaultBaseUrl},
                                {"keySource", relay::voice::key_source_name(key ? key->source : KeySource::none)}});
}

boost::asio::awaitable<base::http::Response> get_settings(state::Access& access, VoiceService& voice,
                                                          base::http::Request& request) {
  const auto device = authenticated_device(access, request.query(), request.headers);
  if (!device) co_return ApiError::invalid_access_key().into_response();
  co_return co_await settings_answer(voice, *device == kLocalDevice);
}

boost::asio::awaitable<base::http::Response> save_settings(state::Access& access, VoiceService& voice,
                                                           base::http::Request& request) {
  const auto device = authenticated_device(access, request.query(), request.headers);
  if (!device) co_return ApiError::invalid_access_key().into_response();
  if (*device != kLocalDevice) co_return ApiError{403, "change voice settings on the Mac itself"}.into_response();
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto job = [&voice, &request] { return save(voice, request.body); };
  // The job borrows voice and request, so it has to be awaited before this handler returns.
  auto saved = co_await base::async::run_blocking(std::move(job));
  // There are two layers of failure: the outer one is run_blocking's own and becomes a 500, the
  // inner one comes from save() and keeps the status chosen there.
  if (!saved) co_return ApiError{500, saved.error().message}.into_response();
  if (!*saved) co_return ApiError(saved->error()).into_response();
  co_return co_await settings_answer(voice, true);
}

}  // namespace relay::routes::voice
