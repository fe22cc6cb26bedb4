/*
 * Reduces a Content-Type to its bare media type and looks it up in a fixed table that also
 * supplies the upload's file name.
 */
#include "relay/voice/audio_type.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/text/white_space.hpp"

namespace relay::voice {

namespace {

constexpr std::array<AudioType, 7> kAccepted = {{
    {"audio/wav", "audio.wav"},
    {"audio/mp4", "audio.mp4"},
    {"audio/m4a", "audio.m4a"},
    {"audio/x-m4a", "audio.m4a"},
    {"audio/webm", "audio.webm"},
    {"audio/ogg", "audio.ogg"},
    {"audio/mpeg", "audio.mp3"},
}};

}  // namespace

std::optional<AudioType> audio_type(std::string_view content_type) {
  // "Audio/WAV; rate=1" becomes "Audio/WAV" here and "audio/wav" below; without a ";" the whole
  // text is used.
  const auto essence = base::text::trim_white_space(content_type.substr(0, content_type.find(';')));
  std::string lowered(essence);
  // Converts ASCII letters by hand, so the locale has no say.
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (const auto& accepted : kAccepted)
    if (accepted.type == lowered) return accepted;
  return std::nullopt;
}

}  // namespace relay::voice
