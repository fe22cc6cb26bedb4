#include "relay/simulator/service.hpp"

#include <utility>

#include "base/sync/fatal_lock.hpp"

namespace relay::simulator {

namespace {

template <class Map>
std::vector<std::string> keys_of(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : map) keys.push_back(key);
  return keys;
}

}  // namespace

std::shared_ptr<SimulatorService> SimulatorService::create() { return std::make_shared<SimulatorService>(); }

void SimulatorService::add_recording(const std::string& udid, std::shared_ptr<Recording> recording) {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  recordings_[udid] = std::move(recording);
}

std::vector<std::string> SimulatorService::recording_udids() const {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  return keys_of(recordings_);
}

std::shared_ptr<Recording> SimulatorService::take_recording(const std::string& udid) {
  const auto held = base::sync::lock_or_abort(recordings_lock_);
  const auto found = recordings_.find(udid);
  if (found == recordings_.end()) return nullptr;
  auto recording = std::move(found->second);
  recordings_.erase(found);
  return recording;
}

void SimulatorService::add_owned(const std::string& udid, Owned helper) {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  owned_[udid] = helper;
}

std::vector<std::string> SimulatorService::owned_udids() const {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  return keys_of(owned_);
}

std::optional<Owned> SimulatorService::take_owned(const std::string& udid) {
  const auto held = base::sync::lock_or_abort(owned_lock_);
  const auto found = owned_.find(udid);
  if (found == owned_.end()) return std::nullopt;
  owned_.erase(found);
  return Owned{};
}

}  // namespace relay::simulator
