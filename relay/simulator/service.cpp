#include "relay/simulator/service.hpp"

namespace relay::simulator {

std::shared_ptr<SimulatorService> SimulatorService::create() { return std::make_shared<SimulatorService>(); }

}  // namespace relay::simulator
