/*
 * Implements the fakes, each keeping its state behind one mutex that is not recursive. Handlers
 * are called while that mutex is held, so a handler that calls back into the same fake would
 * deadlock. In return, once a handler has been replaced or unregistered, it is no longer running
 * and will not be called again.
 */
#include "tests/support/app/desktop/fake_native.hpp"

namespace test_support::desktop {

void FakeHud::set_change_handler(std::optional<::mac::hud::ChangeHandler> handler) {
  std::lock_guard hold(lock_);
  handler_ = std::move(handler);
}

std::expected<void, ::mac::MacError> FakeHud::close_all() {
  std::lock_guard hold(lock_);
  // This counts calls to close_all, whether or not a handler is set.
  ++closes_;
  // Closing an open panel reports it, as the real panels do.
  if (handler_) (*handler_)("panel", false);
  return {};
}

void FakeHud::report(const std::string& key, bool open) {
  std::lock_guard hold(lock_);
  if (handler_ && !key.empty()) (*handler_)(key, open);
}

bool FakeHud::has_handler() const {
  std::lock_guard hold(lock_);
  return handler_.has_value();
}

int FakeHud::closes() const {
  std::lock_guard hold(lock_);
  return closes_;
}

std::expected<::mac::hotkey::WindowHotKey, ::mac::MacError> FakeHotKeys::register_window_hot_key(
    ::mac::hotkey::WindowHandler handler) {
  std::lock_guard hold(lock_);
  // One registration is held at a time, and this check comes first, so a second attempt gets this
  // message even when the key is also marked as taken.
  if (handler_) return std::unexpected(::mac::MacError::Failed{"Control-Option-W is already registered"});
  if (taken_) return std::unexpected(::mac::MacError::Failed{"Control-Option-W is already used by another app (-9878)"});
  handler_ = std::move(handler);
  // The callback gives up the registration and takes the lock itself, so it must not run inside a
  // handler called by press. It holds a plain pointer to this registry, which therefore has to
  // outlive the hot key.
  return ::mac::hotkey::WindowHotKey([this] {
    std::lock_guard again(lock_);
    handler_.reset();
    ++unregistrations_;
  });
}

void FakeHotKeys::taken_by_another_app() {
  std::lock_guard hold(lock_);
  // A registration already held keeps working, and nothing resets the flag.
  taken_ = true;
}

void FakeHotKeys::press(std::uint32_t window_number) {
  std::lock_guard hold(lock_);
  if (handler_) (*handler_)(window_number);
}

bool FakeHotKeys::registered() const {
  std::lock_guard hold(lock_);
  return handler_.has_value();
}

int FakeHotKeys::unregistrations() const {
  std::lock_guard hold(lock_);
  return unregistrations_;
}

std::expected<void, ::mac::MacError> FakeCorner::apply_main_window_corner(double radius) {
  std::lock_guard hold(lock_);
  // Repeated values are kept, so tests can see how often the radius was applied and in what order.
  radii_.push_back(radius);
  return {};
}

std::vector<double> FakeCorner::radii() const {
  std::lock_guard hold(lock_);
  return radii_;
}

}  // namespace test_support::desktop
