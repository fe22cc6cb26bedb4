/*
 * Maps the kind of a voice failure to an HTTP status and keeps its message.
 */
#include "relay/routes/voice/error.hpp"

#include <cstdint>
#include <utility>

#include "relay/voice/error.hpp"

namespace relay::routes::voice {

namespace {

using Kind = relay::voice::VoiceError::Kind;

std::uint16_t status_of(Kind kind) {
  switch (kind) {
    case Kind::invalid_address: return 400;
    case Kind::not_saved: return 500;
    case Kind::bad_answer: return 502;
    // Leaves the switch for the 503 below, which also covers a value outside the enum.
    case Kind::unavailable: break;
  }
  return 503;
}

}  // namespace

ApiError api_error(relay::voice::VoiceError error) { return {status_of(error.kind), std::move(error.message)}; }

}  // namespace relay::routes::voice
