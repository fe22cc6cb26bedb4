/*
 * Turns the text of one frame into a typed input event, or rejects it. Reading comes first: the
 * traits below name each record's members and say which may be left out, and the shared reader
 * uses them to fill the variant. A second pass then checks the values by the kind of action, since
 * a well-formed event can still carry an unknown key or an oversized scroll. deserialize does only
 * the first step and keeps the reader's error; parse does both and reduces every failure to
 * nullopt.
 */
#include "relay/browser/input_event.hpp"

#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/read.hpp"
#include "relay/browser/key_info.hpp"
#include "relay/protocol/input_event_reading.hpp"

namespace core::read {

using relay::browser::InputEvent;

// These specialisations must come before deserialize, the first place in this file that
// instantiates the reader for InputEvent.
template <>
struct RecordTraits<InputEvent::Down> {
  static constexpr std::string_view name = "variant InputEvent::Down";
  static constexpr auto members =
      std::tuple{required("x", &InputEvent::Down::x), required("y", &InputEvent::Down::y),
                 optional("button", &InputEvent::Down::button), optional("clicks", &InputEvent::Down::clicks)};
};
template <>
struct RecordTraits<InputEvent::Up> {
  static constexpr std::string_view name = "variant InputEvent::Up";
  static constexpr auto members =
      std::tuple{required("x", &InputEvent::Up::x), required("y", &InputEvent::Up::y),
                 optional("button", &InputEvent::Up::button), optional("clicks", &InputEvent::Up::clicks)};
};
template <>
struct RecordTraits<InputEvent::Key> {
  static constexpr std::string_view name = "variant InputEvent::Key";
  // A key without "mods" reads as one with no modifier held, so this member needs no optional.
  static constexpr auto members =
      std::tuple{required("key", &InputEvent::Key::key), defaulted("mods", &InputEvent::Key::mods)};
};

}  // namespace core::read

namespace relay::browser {

core::read::Result<InputEvent> InputEvent::deserialize(std::string_view text) {
  return read_input_event<InputEvent>(text);
}

namespace {

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Absent values pass, because both members may be left out. A click count of 0 or 4 is refused.
bool valid_button(const std::optional<std::string>& button, const std::optional<std::uint8_t>& clicks) {
  if (button && *button != "left" && *button != "right" && *button != "middle") return false;
  return !clicks || (*clicks >= 1 && *clicks <= 3);
}

constexpr double kLargestWheel = 10'000;
constexpr std::size_t kLongestText = 4'000;

bool in_range(const InputEvent& event) {
  return std::visit(
      [](const auto& action) {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, InputEvent::Move>) {
          return finite(action.x, action.y);
        } else if constexpr (std::is_same_v<Action, InputEvent::Down> || std::is_same_v<Action, InputEvent::Up>) {
          return finite(action.x, action.y) && valid_button(action.button, action.clicks);
        } else if constexpr (std::is_same_v<Action, InputEvent::Scroll>) {
          // The limit holds in both directions and includes its ends: -10000 passes, 10000.5 does
          // not.
          return finite(action.x, action.y) && finite(action.dx, action.dy) && std::abs(action.dx) <= kLargestWheel &&
                 std::abs(action.dy) <= kLargestWheel;
        } else if constexpr (std::is_same_v<Action, InputEvent::Key>) {
          // 15 is all four modifier bits together, 1 + 2 + 4 + 8. The key is looked up with its
          // modifiers, so the pair has to be known.
          return action.mods <= 15 && key_info(action.key, action.mods).has_value();
        } else {
          // Text is the only kind left for this branch; a new alternative in the variant would
          // land here too unless given its own. The size is in bytes, so 1000 emoji of four bytes
          // each just fit.
          return !action.text.empty() && action.text.size() <= kLongestText;
        }
      },
      event.action);
}

}  // namespace

std::optional<InputEvent> InputEvent::parse(std::string_view text) {
  auto event = deserialize(text);
  if (!event || !in_range(*event)) return std::nullopt;
  return std::move(*event);
}

}  // namespace relay::browser
