#pragma once
// The iOS Simulator panel's service: which simulator each chat uses and its live streams. It starts
// with no state. Its recordings and its stream helpers are kept by simulator UDID, each under its own
// short lock.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/sync/poisonable_mutex.hpp"
#include "relay/simulator/recording.hpp"

namespace relay::simulator {

class SimulatorService {
 public:
  static std::shared_ptr<SimulatorService> create();

  void add_recording(const std::string& udid, std::shared_ptr<Recording> recording);
  std::vector<std::string> recording_udids() const;
  // Removes the recording; none when it is no longer kept.
  std::shared_ptr<Recording> take_recording(const std::string& udid);

  void add_owned(const std::string& udid, Owned helper);
  std::vector<std::string> owned_udids() const;
  std::optional<Owned> take_owned(const std::string& udid);

 private:
  mutable base::sync::PoisonableMutex recordings_lock_{"recordings"};
  std::unordered_map<std::string, std::shared_ptr<Recording>> recordings_;  // under recordings_lock_
  mutable base::sync::PoisonableMutex owned_lock_{"owned"};
  std::unordered_map<std::string, Owned> owned_;  // under owned_lock_
};

}  // namespace relay::simulator
