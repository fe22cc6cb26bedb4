/*
 * Turns the audio service's answer into a VoiceList, and a VoiceList into the JSON for clients.
 * Reading goes over the body twice: a plain parse decides whether it is JSON at all and supplies
 * the default, then the record tables read the voices.
 */
#include "relay/voice/voice_list.hpp"

#include <tuple>

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "core/read.hpp"

namespace relay::voice {
namespace {
// The answer's members that are read; "default" is taken from the parsed value, so that a list whose
// voices break their shape still gives its default.
struct VoicesMember {
  std::vector<Voice> voices;
};
}  // namespace
}  // namespace relay::voice

template <>
struct core::read::RecordTraits<relay::voice::Voice> {
  static constexpr std::string_view name = "Voice";
  static constexpr auto members = std::tuple{
      defaulted("id", &relay::voice::Voice::id), defaulted("name", &relay::voice::Voice::name),
      defaulted("language", &relay::voice::Voice::language), defaulted("gender", &relay::voice::Voice::gender)};
};

template <>
struct core::read::RecordTraits<relay::voice::VoicesMember> {
  static constexpr std::string_view name = "VoicesMember";
  // Unlike a voice's own fields, the list must be present; an object without it fails this read
  // and leaves no voices.
  static constexpr auto members = std::tuple{required("voices", &relay::voice::VoicesMember::voices)};
};

namespace relay::voice {

VoiceList read_voice_list(std::string_view body) {
  const auto parsed = base::json::parse(body);
  if (!parsed) return VoiceList::unavailable(std::string(kUnreadableList));
  const auto& value = *parsed;
  VoiceList list{.available = true, .voices = {}, .default_voice = {}, .reason = {}};
  if (value.is_object()) {
    if (auto read = core::read::from_text<VoicesMember>(body)) list.voices = std::move(read->voices);
  }
  // An empty "default" counts as missing. Then {"voices": [{"id": "a"}]} gives "a", while a first
  // voice without an id gives kFallbackVoice, even if a later voice has one.
  if (const auto* given = base::json::text_member(value, "default"); given && !given->empty()) {
    list.default_voice = *given;
  } else if (!list.voices.empty() && !list.voices.front().id.empty()) {
    list.default_voice = list.voices.front().id;
  } else {
    list.default_voice = std::string(kFallbackVoice);
  }
  return list;
}

std::string write_voice_list(const VoiceList& list) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json voices = nlohmann::ordered_json::array();
  for (const auto& voice : list.voices) {
    voices.push_back({{"id", voice.id}, {"name", voice.name}, {"language", voice.language}, {"gender", voice.gender}});
  }
  // ordered_json keeps the members as listed here; plain json would sort them by name.
  const nlohmann::ordered_json value{{"available", list.available},
                                     {"voices", std::move(voices)},
                                     {"defaultVoice", list.default_voice},
                                     {"reason", list.reason}};
  return base::json::dump(value);
}

}  // namespace relay::voice
