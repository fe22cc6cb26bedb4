#pragma once
// The line an accepted desktop input event is written to the VM's injector as: one compact JSON
// object, members in a fixed order, and a line feed.
#include <string>

#include "relay/boat/input_event.hpp"

namespace relay::boat {

// {"type":"move","x":…,"y":…} and so on; a down or up without a button writes "button":null.
std::string injector_line(const InputEvent& event);

}  // namespace relay::boat
