#pragma once
// The global Control-Option-W window hot key. A registry holds at most one handler for the process;
// the token it gives back keeps the key registered, and dropping the token unregisters it.
#include <cstdint>
#include <expected>
#include <functional>
#include <utility>

#include "mac/mac_error.hpp"

namespace mac::hotkey {

// Called with the number of the frontmost window of another process, while the registry is locked: it
// must not register or unregister the hot key itself.
using WindowHandler = std::function<void(std::uint32_t window_number)>;

class WindowHotKey {
 public:
  WindowHotKey() = default;
  // `release` runs once, when the token is dropped.
  explicit WindowHotKey(std::function<void()> release) : release_(std::move(release)) {}
  WindowHotKey(WindowHotKey&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  WindowHotKey& operator=(WindowHotKey&& other) noexcept {
    if (this != &other) {
      reset();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  WindowHotKey(const WindowHotKey&) = delete;
  WindowHotKey& operator=(const WindowHotKey&) = delete;
  ~WindowHotKey() { reset(); }

 private:
  void reset() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  std::function<void()> release_;
};

class HotKeyRegistry {
 public:
  virtual ~HotKeyRegistry() = default;
  // Fails with "Control-Option-W is already registered" while a token is alive, and with the system's
  // refusal, such as "Control-Option-W is already used by another app (-9878)".
  virtual std::expected<WindowHotKey, MacError> register_window_hot_key(WindowHandler handler) = 0;
};

}  // namespace mac::hotkey
