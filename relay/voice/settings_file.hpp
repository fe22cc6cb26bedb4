#pragma once
// voice.json: the voice service's base address and the path of a file holding its key. It never
// holds a key itself.
#include <filesystem>
#include <string>

namespace relay::voice {

struct VoiceFile {
  std::string base_url;
  std::string api_key_file;
  bool operator==(const VoiceFile&) const = default;
};

// {"baseUrl", "apiKeyFile"}, both optional strings, or an array of at most two strings in that order.
// A file that is missing or breaks that shape in any way (a member twice, null, a number) reads as
// both empty.
VoiceFile read_voice_file(const std::filesystem::path& path);

// Pretty JSON without a final line feed; empty members are left out, so "{}" when both are.
std::string render_voice_file(const VoiceFile& file);

}  // namespace relay::voice
