#pragma once
// A stand-in for a carried chat's Pi: a sleeping child in a process group of its own, so that a kill of
// the group it names reaches this child and nothing else.
#include "base/process/child.hpp"

namespace test_support {

base::process::Child start_pi_stand_in();

}  // namespace test_support
