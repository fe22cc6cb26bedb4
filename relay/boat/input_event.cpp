/*
 * Reads pointer and keyboard events from text and decides which of them may go on to a VM. The
 * RecordTraits specialisations tell the reader the members of the kinds defined here. deserialize
 * applies none of the limits below; parse calls it first and then visits the result with
 * Acceptable, which has one test per kind. Text that fails either stage gives none.
 */
#include "relay/boat/input_event.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>

#include "core/read.hpp"
#include "relay/protocol/input_event_reading.hpp"

namespace core::read {

using relay::boat::InputEvent;

template <>
struct RecordTraits<InputEvent::Down> {
  static constexpr std::string_view name = "variant InputEvent::Down";
  static constexpr auto members = std::tuple{required("x", &InputEvent::Down::x), required("y", &InputEvent::Down::y),
                                             optional("button", &InputEvent::Down::button)};
};
template <>
struct RecordTraits<InputEvent::Up> {
  static constexpr std::string_view name = "variant InputEvent::Up";
  static constexpr auto members = std::tuple{required("x", &InputEvent::Up::x), required("y", &InputEvent::Up::y),
                                             optional("button", &InputEvent::Up::button)};
};
template <>
struct RecordTraits<InputEvent::Key> {
  static constexpr std::string_view name = "variant InputEvent::Key";
  static constexpr auto members = std::tuple{required("key", &InputEvent::Key::key)};
};

}  // namespace core::read

namespace relay::boat {

core::read::Result<InputEvent> InputEvent::deserialize(std::string_view text) {
  return read_input_event<InputEvent>(text);
}

namespace {

constexpr std::size_t kMostKeyBytes = 64;
constexpr std::size_t kMostTextBytes = 4'000;

// JSON has no number for infinity or NaN, so such a position could not be written into the
// injector's line.
bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

bool known_button(const std::optional<std::string>& button) {
  return !button || *button == "left" || *button == "right" || *button == "middle";
}

// The spelled-out ASCII ranges keep the locale out of the test. "ctrl+shift+a" passes, while "ctrl
// a" fails on the space.
bool key_name(std::string_view key) {
  return !key.empty() && key.size() <= kMostKeyBytes && std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '_';
  });
}

// What the injector may be given: the reader's event within the limits the VM's xdotool runs keep to.
struct Acceptable {
  bool operator()(const InputEvent::Move& move) const { return finite(move.x, move.y); }
  bool operator()(const InputEvent::Down& down) const { return finite(down.x, down.y) && known_button(down.button); }
  bool operator()(const InputEvent::Up& up) const { return finite(up.x, up.y) && known_button(up.button); }
  // Only the position is checked; dx and dy may be any std::int32_t.
  bool operator()(const InputEvent::Scroll& scroll) const { return finite(scroll.x, scroll.y); }
  bool operator()(const InputEvent::Key& key) const { return key_name(key.key); }
  // The size counts bytes, not characters: 1,333 characters of three bytes (3,999) pass, 1,334
  // (4,002) do not.
  bool operator()(const InputEvent::Text& text) const { return !text.text.empty() && text.text.size() <= kMostTextBytes; }
};

}  // namespace

std::optional<InputEvent> InputEvent::parse(std::string_view text) {
  auto event = deserialize(text);
  // The failed read is tested first, because a result without a value has no action to visit.
  if (!event || !std::visit(Acceptable{}, event->action)) return std::nullopt;
  return std::move(*event);
}

}  // namespace relay::boat
