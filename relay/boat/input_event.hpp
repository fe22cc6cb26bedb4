#pragma once
// One pointer or keyboard action of the sandbox-VM panel, as it arrives in a text frame of the VM input
// socket. Positions are fractions of the picture the panel shows; wheel amounts are whole notches, and
// modifiers travel inside the key name ("ctrl+", "alt+", "shift+" before an X keysym name).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/read/input.hpp"
#include "relay/protocol/input_event_kinds.hpp"

namespace relay::boat {

struct InputEvent {
  using Move = InputMove;
  struct Down {
    double x = 0;
    double y = 0;
    std::optional<std::string> button;
    bool operator==(const Down&) const = default;
  };
  struct Up {
    double x = 0;
    double y = 0;
    std::optional<std::string> button;
    bool operator==(const Up&) const = default;
  };
  using Scroll = InputScroll<std::int32_t>;
  struct Key {
    std::string key;
    bool operator==(const Key&) const = default;
  };
  using Text = InputText;

  std::variant<Move, Down, Up, Scroll, Key, Text> action;
  bool operator==(const InputEvent&) const = default;

  // One event from the whole text of a frame: white space may surround it, nothing else may follow.
  static core::read::Result<InputEvent> deserialize(std::string_view text);
  // An event the VM's injector may be given: what `deserialize` reads, with finite positions, a button
  // of "left", "right" or "middle" (or none), a key name of 1 to 64 letters, digits, "+" and "_", and
  // 1 to 4,000 bytes of text. Anything else gives none.
  static std::optional<InputEvent> parse(std::string_view text);
};

}  // namespace relay::boat
