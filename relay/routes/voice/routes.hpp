#pragma once
// The voice routes: the settings (GET and POST /api/settings/voice), the voice list (GET /api/voice),
// speech (POST /api/voice/speak) and transcription (POST /api/voice/transcribe). Any device may use
// the voice itself; only the Mac itself (the relay token) may change the settings.
#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace base::http {
class BodyReader;
}
namespace relay::state {
class Access;
}
namespace relay::voice {
class VoiceService;
}

namespace relay::routes::voice {

using relay::voice::VoiceService;

// {"baseUrl", "canChange", "defaultBaseUrl", "keySource"}; looks the key up to name its source.
boost::asio::awaitable<base::http::Response> settings_answer(VoiceService& voice, bool can_change);
boost::asio::awaitable<base::http::Response> get_settings(state::Access& access, VoiceService& voice,
                                                          base::http::Request& request);
boost::asio::awaitable<base::http::Response> save_settings(state::Access& access, VoiceService& voice,
                                                           base::http::Request& request);

boost::asio::awaitable<base::http::Response> voices(state::Access& access, VoiceService& voice,
                                                    base::http::Request& request);
boost::asio::awaitable<base::http::Response> speak(state::Access& access, VoiceService& voice,
                                                   base::http::Request& request);
// Reads its own body (transcription.hpp).
boost::asio::awaitable<base::http::Response> transcribe(state::Access& access, VoiceService& voice,
                                                        base::http::Request& request, base::http::BodyReader& body);

}  // namespace relay::routes::voice
