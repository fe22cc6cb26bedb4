#pragma once
// Why a simulator operation failed: Xcode's tools or the stream helper could not do it, there is no
// recording of the device to stop, or the recorder ended without a finished file. The text is the one
// the user is shown.
#include <string>
#include <utility>

namespace relay::simulator {

struct SimulatorError {
  enum class Kind { unavailable, not_recording, recording_lost };
  Kind kind = Kind::unavailable;
  std::string message;
  bool operator==(const SimulatorError&) const = default;

  static SimulatorError unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }
};

}  // namespace relay::simulator
