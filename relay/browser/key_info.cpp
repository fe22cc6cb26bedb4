/*
 * Builds the description of one key press from a key name and modifier bits. Names in a small
 * table are matched first; anything else must decode to a single printable character, whose code,
 * virtual key, text and editing command are then worked out.
 */
#include "relay/browser/key_info.hpp"

#include <array>
#include <utility>

#include "base/text/utf8.hpp"

namespace relay::browser {

namespace {

struct NamedKey {
  std::string_view name;
  std::uint32_t virtual_key;
};

constexpr std::array<NamedKey, 13> kNamedKeys{{{"Backspace", 8},
                                               {"Tab", 9},
                                               {"Enter", 13},
                                               {"Escape", 27},
                                               {"PageUp", 33},
                                               {"PageDown", 34},
                                               {"End", 35},
                                               {"Home", 36},
                                               {"ArrowLeft", 37},
                                               {"ArrowUp", 38},
                                               {"ArrowRight", 39},
                                               {"ArrowDown", 40},
                                               {"Delete", 46}}};

// True for 0x00 to 0x1F and 0x7F to 0x9F. Space, 0x20, is just outside and counts as printable.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Expects a lower-case letter. Shift turns undo into redo and cancels the other four commands.
std::optional<std::string> editing_command(char32_t letter, std::uint8_t mods) {
  if ((mods & kMeta) == 0) return std::nullopt;
  const bool shift = (mods & kShift) != 0;
  switch (letter) {
    case U'a': return shift ? std::nullopt : std::optional<std::string>("selectAll");
    case U'c': return shift ? std::nullopt : std::optional<std::string>("copy");
    case U'v': return shift ? std::nullopt : std::optional<std::string>("paste");
    case U'x': return shift ? std::nullopt : std::optional<std::string>("cut");
    case U'z': return shift ? "redo" : "undo";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<KeyInfo> key_info(std::string_view key, std::uint8_t mods) {
  for (const auto& named : kNamedKeys) {
    if (key != named.name) continue;
    KeyInfo info{std::string(key), std::string(key), std::nullopt, std::nullopt, named.virtual_key};
    if (key == "Enter") info.text.emplace("\r");
    return info;
  }
  if (key.empty()) return std::nullopt;
  std::size_t end = 0;
  // decode_next moves end past the first character. For "ab" it stops at 1 while the size is 2, so
  // the key is refused.
  const char32_t c = base::text::decode_next(key, end);
  if (end != key.size() || control(c)) return std::nullopt;

  KeyInfo info{std::string(key), "", std::nullopt, std::nullopt, 0};
  const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (letter) {
    // For "q" this is 113 - 97 + 65 = 81, which gives the code KeyQ and the virtual key 81; "Q"
    // gives the same.
    const char upper = static_cast<char>(c >= U'a' ? c - U'a' + U'A' : c);
    info.code = std::string("Key") + upper;
    info.virtual_key = static_cast<std::uint32_t>(upper);
    // Lowered again so that "z" and "Z" act alike: redo depends on the Shift bit, not on the
    // letter's case.
    info.command = editing_command(static_cast<char32_t>(upper - 'A' + 'a'), mods);
  } else if (c >= U'0' && c <= U'9') {
    info.code = std::string("Digit") + static_cast<char>(c);
    info.virtual_key = static_cast<std::uint32_t>(c);
  } else if (c == U' ') {
    info.code = "Space";
    info.virtual_key = 32;
  }
  // Shift alone leaves the text in place. A character outside the branches above, such as "%",
  // still types its text, with an empty code and virtual key 0.
  if ((mods & (kAlt | kCtrl | kMeta)) == 0) info.text = std::string(key);
  return info;
}

}  // namespace relay::browser
