/*
 * Maps the kind of a simulator failure to an HTTP status and keeps its message.
 */
#include "relay/routes/simulator/error.hpp"

#include <cstdint>
#include <utility>

#include "relay/simulator/error.hpp"

namespace relay::routes::simulator {

namespace {

using Kind = relay::simulator::SimulatorError::Kind;

std::uint16_t status_of(Kind kind) {
  switch (kind) {
    case Kind::not_recording:
    case Kind::recording_lost: return 409;
    // Leaves the switch for the 503 below, which also covers a value outside the enum.
    case Kind::unavailable: break;
  }
  return 503;
}

}  // namespace

ApiError api_error(relay::simulator::SimulatorError error) { return {status_of(error.kind), std::move(error.message)}; }

}  // namespace relay::routes::simulator
