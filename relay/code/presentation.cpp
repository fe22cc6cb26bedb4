/*
 * Keeps the desktop's last poll and the waiting ids under one lock, so presence is tested and the
 * queue changed in one step.
 */
#include "relay/code/presentation.hpp"

#include <utility>

namespace relay::code {

std::vector<std::string> take_open_requests(Presentation& queue, std::chrono::steady_clock::time_point now) {
  auto record = queue.lock();
  record->last_poll = now;
  return std::exchange(record->requests, {});
}

Queued queue_presentation(Presentation& queue, std::string native_id, std::chrono::steady_clock::time_point now) {
  auto record = queue.lock();
  // No poll yet counts as disconnected. After a poll at second 10, a request at 15 is still
  // queued.
  if (!record->last_poll || now - *record->last_poll > kDesktopPresenceWindow) {
    return Queued::desktop_disconnected;
  }
  record->requests.push_back(std::move(native_id));
  return Queued::queued;
}

}  // namespace relay::code
