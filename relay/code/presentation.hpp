#pragma once
// The presentation queue: chats that coding clients asked the desktop window to show, waiting for the
// desktop application's next poll. The polls are also the desktop's presence signal, so a request is
// taken only while the desktop polled recently; nothing is stored across a restart of the service.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/sync/locked.hpp"

namespace relay::code {

struct PresentationRequests {
  std::optional<std::chrono::steady_clock::time_point> last_poll;  // the desktop application's
  std::vector<std::string> requests;                               // native session ids, oldest first
};

class Presentation : public base::sync::Locked<PresentationRequests> {
 public:
  Presentation() : Locked("code presentation") {}
};

// How long after its last poll the desktop application still counts as connected.
inline constexpr std::chrono::seconds kDesktopPresenceWindow{5};

enum class Queued { queued, desktop_disconnected };

// The desktop's poll: renews its presence and hands out every queued native session id, oldest first.
std::vector<std::string> take_open_requests(
    Presentation& queue, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Queues the id while the desktop is connected; otherwise changes nothing.
Queued queue_presentation(Presentation& queue, std::string native_id,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace relay::code
