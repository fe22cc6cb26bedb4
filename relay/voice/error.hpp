#pragma once
// Why a voice operation failed: a typed address is not one the voice service can be reached at, a
// setting could not be saved, the audio service cannot be used as set up (no key, no secret store to
// keep one in, no answer, the key or the address refused), or it answered without what was asked for.
// The text is the one the user is shown.
#include <string>
#include <utility>

namespace relay::voice {

struct VoiceError {
  enum class Kind { invalid_address, not_saved, unavailable, bad_answer };
  Kind kind = Kind::unavailable;
  std::string message;
  bool operator==(const VoiceError&) const = default;

  static VoiceError unavailable(std::string message) { return {Kind::unavailable, std::move(message)}; }
  static VoiceError bad_answer(std::string message) { return {Kind::bad_answer, std::move(message)}; }
};

}  // namespace relay::voice
