#pragma once
// The iOS Simulator panel's service: which simulator each chat uses and its live streams. It starts
// with no state.
#include <memory>

namespace relay::simulator {

class SimulatorService {
 public:
  static std::shared_ptr<SimulatorService> create();
};

}  // namespace relay::simulator
