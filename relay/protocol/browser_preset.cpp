/*
 * Converts presets to words and back by searching the one EnumTraits table, so both directions
 * agree, and gives each preset its page size.
 */
#include "relay/protocol/browser_preset.hpp"

namespace relay::browser {

std::string_view preset_name(Preset preset) {
  for (const auto& [name, value] : core::read::EnumTraits<Preset>::variants) {
    if (value == preset) return name;
  }
  return "desktop";
}

std::optional<Preset> parse_preset(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (const auto& [name, value] : core::read::EnumTraits<Preset>::variants) {
    if (name == *text) return value;
  }
  return std::nullopt;
}

PresetSize preset_size(Preset preset) {
  switch (preset) {
    case Preset::tablet:
      return {820, 1180};
    case Preset::phone:
      // 390 is below the limit of 500 in mobile(), so a phone page is emulated as one; the
      // tablet's 820 is not.
      return {390, 844};
    case Preset::desktop:
      break;
  }
  // Reached by desktop, and also by a value outside the enum.
  return {1280, 800};
}

}  // namespace relay::browser
