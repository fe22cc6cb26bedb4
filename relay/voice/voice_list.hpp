#pragma once
// The voices the service offers, as GET /api/voice answers them and as the voice service keeps them
// for a short while.
#include <string>
#include <string_view>
#include <vector>

namespace relay::voice {

inline constexpr std::string_view kFallbackVoice = "af_heart";
inline constexpr std::string_view kUnreadableList = "The voice service sent a list of voices that could not be read.";

// A member the service did not give is empty.
struct Voice {
  std::string id;
  std::string name;
  std::string language;
  std::string gender;
  bool operator==(const Voice&) const = default;
};

struct VoiceList {
  bool available = false;
  std::vector<Voice> voices;  // empty when not available
  std::string default_voice;  // empty when not available
  std::string reason;         // empty when available
  bool operator==(const VoiceList&) const = default;

  static VoiceList unavailable(std::string reason) { return {false, {}, {}, std::move(reason)}; }
};

// The service's {"voices": [...], "default": ...}. Text that is not JSON is the unreadable-list
// failure; a "voices" member of any other shape gives an available list without voices.
VoiceList read_voice_list(std::string_view body);

// Compact JSON, the members in declaration order.
std::string write_voice_list(const VoiceList& list);

}  // namespace relay::voice
