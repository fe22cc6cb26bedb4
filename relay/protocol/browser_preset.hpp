#pragma once
// The viewport preset of a chat's browser page, written as its word everywhere it travels, and the size
// a page of each preset gets.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/read.hpp"

namespace relay::browser {

enum class Preset { desktop, tablet, phone };

std::string_view preset_name(Preset preset);
// Exactly "desktop", "tablet" or "phone"; anything else, and no text, is none.
std::optional<Preset> parse_preset(std::optional<std::string_view> text);

struct PresetSize {
  std::uint32_t width;
  std::uint32_t height;
  // A page narrower than a browser window may be is emulated as a phone.
  bool mobile() const { return width < 500; }
};
PresetSize preset_size(Preset preset);

}  // namespace relay::browser

template <>
struct core::read::EnumTraits<relay::browser::Preset> {
  static constexpr std::array variants{
      std::pair{std::string_view("desktop"), relay::browser::Preset::desktop},
      std::pair{std::string_view("tablet"), relay::browser::Preset::tablet},
      std::pair{std::string_view("phone"), relay::browser::Preset::phone},
  };
};
