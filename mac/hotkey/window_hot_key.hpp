#pragma once
// The global Control-Option-W window hot key. A registry holds at most one handler for the process;
// the token it gives back keeps the key registered, and dropping the token unregisters it.
#include <cstdint>
#include <expected>
#include <functional>

#include "base/on_drop.hpp"
#include "mac/mac_error.hpp"

namespace mac::hotkey {

// Called with the number of the frontmost window of another process, while the registry is locked: it
// must not register or unregister the hot key itself.
using WindowHandler = std::function<void(std::uint32_t window_number)>;

// Keeps the hot key registered until it is dropped.
using WindowHotKey = base::OnDrop;

class HotKeyRegistry {
 public:
  virtual ~HotKeyRegistry() = default;
  // Fails with "Control-Option-W is already registered" while a token is alive, and with the system's
  // refusal, such as "Control-Option-W is already used by another app (-9878)".
  virtual std::expected<WindowHotKey, MacError> register_window_hot_key(WindowHandler handler) = 0;
};

}  // namespace mac::hotkey
