#pragma once
// What the input events of the browser panel and of the sandbox-VM panel share: an object tagged by
// "type" with one of six kinds, in one order, and the kind's own members beside the tag. The kinds both
// panels send alike are read here; the members of the others differ between the panels and stay with
// each panel's event.
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/read.hpp"
#include "relay/protocol/input_event_kinds.hpp"
#include "relay/protocol/tagged_object.hpp"

namespace core::read {

template <>
struct RecordTraits<relay::InputMove> {
  static constexpr std::string_view name = "variant InputEvent::Move";
  static constexpr auto members = std::tuple{required("x", &relay::InputMove::x), required("y", &relay::InputMove::y)};
};
template <class Amount>
struct RecordTraits<relay::InputScroll<Amount>> {
  using Scroll = relay::InputScroll<Amount>;
  static constexpr std::string_view name = "variant InputEvent::Scroll";
  static constexpr auto members = std::tuple{required("x", &Scroll::x), required("y", &Scroll::y),
                                             defaulted("dx", &Scroll::dx), defaulted("dy", &Scroll::dy)};
};
template <>
struct RecordTraits<relay::InputText> {
  static constexpr std::string_view name = "variant InputEvent::Text";
  static constexpr auto members = std::tuple{required("text", &relay::InputText::text)};
};

}  // namespace core::read

namespace relay {

// In the order of the alternatives of an input event's `action`.
inline const std::vector<std::string_view> kInputEventKinds{"move", "down", "up", "scroll", "key", "text"};

// One event of either panel from the whole text of a frame: white space may surround it, nothing else
// may follow.
template <class Event>
core::read::Result<Event> read_input_event(std::string_view text) {
  using Action = decltype(Event::action);
  static_assert(std::variant_size_v<Action> == 6, "an input event has one alternative per kind");
  return Event{TRY(read_tagged_text<Action>(text, "InputEvent", kInputEventKinds))};
}

}  // namespace relay
