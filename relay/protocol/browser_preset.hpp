#pragma once
// The viewport preset of a chat's browser page, written as its word everywhere it travels.
#include <array>
#include <string_view>
#include <utility>

#include "core/read.hpp"

namespace relay::browser {

enum class Preset { desktop, tablet, phone };

std::string_view preset_name(Preset preset);

}  // namespace relay::browser

template <>
struct core::read::EnumTraits<relay::browser::Preset> {
  static constexpr std::array variants{
      std::pair{std::string_view("desktop"), relay::browser::Preset::desktop},
      std::pair{std::string_view("tablet"), relay::browser::Preset::tablet},
      std::pair{std::string_view("phone"), relay::browser::Preset::phone},
  };
};
