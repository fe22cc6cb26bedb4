#pragma once
// The recordings the transcription route accepts, by their Content-Type.
#include <optional>
#include <string_view>

namespace relay::voice {

struct AudioType {
  std::string_view type;       // as sent in the file part
  std::string_view file_name;  // the name sent for it
  bool operator==(const AudioType&) const = default;
};

inline constexpr std::string_view kUnsupportedAudio =
    "Content-Type must be audio/wav, audio/mp4, audio/m4a, audio/x-m4a, audio/webm, audio/ogg or audio/mpeg";

// The part before the first ";", trimmed and in lower case, when it is one of the accepted types.
std::optional<AudioType> audio_type(std::string_view content_type);

}  // namespace relay::voice
