#include "relay/protocol/browser_preset.hpp"

namespace relay::browser {

std::string_view preset_name(Preset preset) {
  for (const auto& [name, value] : core::read::EnumTraits<Preset>::variants) {
    if (value == preset) return name;
  }
  return "desktop";
}

}  // namespace relay::browser
