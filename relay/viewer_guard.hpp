#pragma once
// One viewer of a stream, counted from when its guard is made until the guard ends, however the stream
// ends: the feature that counts hands out the guard with what ending the viewer does to its count.
#include "base/on_drop.hpp"

namespace relay {

using ViewerGuard = base::OnDrop;

}  // namespace relay
