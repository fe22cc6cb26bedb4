#pragma once
// What the input events of the browser panel and of the sandbox-VM panel share: an object tagged by
// "type" with one of six kinds, in one order, and the kind's own members beside the tag. The members
// of each kind and their number types differ between the panels and stay with each panel's event.
#include <string_view>
#include <variant>
#include <vector>

#include "relay/tagged_object.hpp"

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
