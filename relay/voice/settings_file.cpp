/*
 * Parses voice.json against a table of two defaulted members and writes the same two keys back,
 * leaving out the empty ones.
 */
#include "relay/voice/settings_file.hpp"

#include <tuple>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "core/read.hpp"

template <>
struct core::read::RecordTraits<relay::voice::VoiceFile> {
  static constexpr std::string_view name = "VoiceFile";
  static constexpr auto members = std::tuple{defaulted("baseUrl", &relay::voice::VoiceFile::base_url),
                                             defaulted("apiKeyFile", &relay::voice::VoiceFile::api_key_file)};
};

namespace relay::voice {

VoiceFile read_voice_file(const std::filesystem::path& path) {
  const auto text = base::fs::read_file(path);
  if (!text) return {};
  // The read succeeds or fails whole: a good baseUrl beside a numeric apiKeyFile is dropped too.
  return core::read::from_text<VoiceFile>(*text).value_or(VoiceFile{});
}

std::string render_voice_file(const VoiceFile& file) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  // An omitted key reads back as an empty string through its default.
  if (!file.base_url.empty()) value["baseUrl"] = file.base_url;
  if (!file.api_key_file.empty()) value["apiKeyFile"] = file.api_key_file;
  return base::json::dump_indented(value);
}

}  // namespace relay::voice
