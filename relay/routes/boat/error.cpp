/*
 * Maps a sandbox-VM failure to an HTTP status and moves its message into the answer unchanged.
 */
#include "relay/routes/boat/error.hpp"

#include <cstdint>
#include <utility>

#include "relay/boat/error.hpp"

namespace relay::routes::boat {

namespace {

using Kind = ::relay::boat::BoatError::Kind;

std::uint16_t status_of(Kind kind, Answering answering) {
  switch (kind) {
    case Kind::store: return 500;
    case Kind::not_ready: return answering == Answering::desktop ? 409 : 503;
    // Leaves the switch for the 503 below, which also serves as the function's fallback.
    case Kind::service: break;
  }
  return 503;
}

}  // namespace

ApiError api_error(::relay::boat::BoatError error, Answering answering) {
  return {status_of(error.kind, answering), std::move(error.message)};
}

}  // namespace relay::routes::boat
