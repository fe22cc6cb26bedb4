#pragma once
// What the browser needs to type one key: the DOM code, the Windows virtual key code, the text the key
// types and, for the Command shortcuts of a Mac keyboard, the editing command that goes with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relay::browser {

struct KeyInfo {
  std::string key;
  std::string code;                    // may be empty
  std::optional<std::string> text;     // none for keys that type nothing, and while Alt, Ctrl or Meta is held
  std::optional<std::string> command;  // selectAll, copy, paste, cut, undo or redo
  std::uint32_t virtual_key = 0;
  bool operator==(const KeyInfo&) const = default;
};

// Modifier bits as the DevTools protocol counts them.
inline constexpr std::uint8_t kAlt = 1;
inline constexpr std::uint8_t kCtrl = 2;
inline constexpr std::uint8_t kMeta = 4;
inline constexpr std::uint8_t kShift = 8;

// A named key (Enter, ArrowLeft, ...) or exactly one printable character; none for anything else.
std::optional<KeyInfo> key_info(std::string_view key, std::uint8_t mods);

}  // namespace relay::browser
