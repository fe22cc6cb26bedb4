#pragma once
// remote-access.json: whether the relay also admits devices at private LAN addresses.
#include <optional>
#include <string>
#include <string_view>

#include "core/read/input.hpp"

namespace relay::remote_access {

struct Stored {
  bool allow_lan = false;
  // The paired Mac whose LAN address made the setting true when it was first derived from the group.
  std::optional<std::string> kept_for;
};

core::read::Result<Stored> read_stored(std::string_view bytes);

}  // namespace relay::remote_access
