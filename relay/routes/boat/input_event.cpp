/*
 * Describes to the core::read reader which JSON members each input event variant takes, then reads
 * an event from text by way of the shared read_input_event template. The specializations stand
 * before deserialize because they must be declared before anything instantiates them.
 */
#include "relay/routes/boat/input_event.hpp"

#include <tuple>

#include "core/read.hpp"
#include "relay/protocol/input_event_reading.hpp"

namespace core::read {

using relay::routes::boat::InputEvent;

template <>
struct RecordTraits<InputEvent::Down> {
  static constexpr std::string_view name = "variant InputEvent::Down";
  // Both coordinates must be present and the button may be left out: {"x": 3, "y": 4} has enough
  // members, {"x": 3} does not.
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

namespace relay::routes::boat {

core::read::Result<InputEvent> InputEvent::deserialize(std::string_view text) {
  return read_input_event<InputEvent>(text);
}

}  // namespace relay::routes::boat
