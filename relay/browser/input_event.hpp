#pragma once
// One pointer or keyboard action of the browser panel, as it arrives in a text frame of the browser
// stream socket. Positions are fractions of the picture the panel shows; wheel amounts are page pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/read/input.hpp"
#include "relay/protocol/input_event_kinds.hpp"

namespace relay::browser {

struct InputEvent {
  using Move = InputMove;
  struct Down {
    double x = 0;
    double y = 0;
    std::optional<std::string> button;
    std::optional<std::uint8_t> clicks;  // 1 single, 2 double, 3 triple click
    bool operator==(const Down&) const = default;
  };
  struct Up {
    double x = 0;
    double y = 0;
    std::optional<std::string> button;
    std::optional<std::uint8_t> clicks;
    bool operator==(const Up&) const = default;
  };
  using Scroll = InputScroll<double>;
  struct Key {
    std::string key;         // as web pages' keyboard events name keys
    std::uint8_t mods = 0;   // 1 Alt, 2 Control, 4 Meta, 8 Shift
    bool operator==(const Key&) const = default;
  };
  using Text = InputText;

  std::variant<Move, Down, Up, Scroll, Key, Text> action;
  bool operator==(const InputEvent&) const = default;

  // One event from the whole text of a frame: white space may surround it, nothing else may follow.
  static core::read::Result<InputEvent> deserialize(std::string_view text);
  // An event that is also in range: finite positions, a known button, one to three clicks, wheel
  // amounts up to 10000, a known key with modifier bits up to 15, a text of 1 to 4000 bytes.
  static std::optional<InputEvent> parse(std::string_view text);
};

}  // namespace relay::browser
