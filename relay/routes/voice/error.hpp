#pragma once
// The status each voice failure is answered with, for every voice route.
#include "relay/error.hpp"

namespace relay::voice {
struct VoiceError;
}

namespace relay::routes::voice {

// 400 for an address that is not one, 500 for a setting that could not be saved, 503 when the audio
// service cannot be used as set up, 502 when it answered without what was asked for.
ApiError api_error(relay::voice::VoiceError error);

}  // namespace relay::routes::voice
