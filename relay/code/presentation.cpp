#include "relay/code/presentation.hpp"

#include <utility>

namespace relay::code {

std::vector<std::string> take_open_requests(Presentation& queue, std::chrono::steady_clock::time_point now) {
  auto record = queue.lock();
  record->last_poll = now;
  return std::exchange(record->requests, {});
}

std::vector<std::string> take_open_requests(state::RelayState& relay) {
  return take_open_requests(relay.code_presentation, std::chrono::steady_clock::now());
}

Queued queue_presentation(Presentation& queue, std::string native_id, std::chrono::steady_clock::time_point now) {
  auto record = queue.lock();
  if (!record->last_poll || now - *record->last_poll > kDesktopPresenceWindow) {
    return Queued::desktop_disconnected;
  }
  record->requests.push_back(std::move(native_id));
  return Queued::queued;
}

Queued queue_presentation(state::RelayState& relay, std::string native_id) {
  return queue_presentation(relay.code_presentation, std::move(native_id), std::chrono::steady_clock::now());
}

}  // namespace relay::code
