#pragma once
// Stand-ins for the macOS pieces the desktop back end installs: a HUD handler slot that tests can report
// panel changes through, a hot-key registry that tests can press or have refuse like a key another app
// owns, and a corner styler that writes down the radius.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/native.hpp"

namespace test_support::desktop {

class FakeHud : public ::mac::hud::HudPanels {
 public:
  void set_change_handler(std::optional<::mac::hud::ChangeHandler> handler) override;
  std::expected<void, ::mac::MacError> close_all() override;
  // The back end's tests open no panels.
  std::expected<std::vector<::mac::hud::HudWindow>, ::mac::MacError> list() override { return {}; }
  std::expected<::mac::hud::HudWindow, ::mac::MacError> open(const ::mac::hud::HudOpenRequest&) override {
    return std::unexpected(::mac::MacError::Failed{"the fake opens no panels"});
  }
  std::expected<void, ::mac::MacError> close(std::string_view) override {
    return std::unexpected(::mac::MacError::Unavailable{"HUD window is not open"});
  }

  // What the HUD code does when a panel opens or closes: calls the held handler, if any, under the lock.
  void report(const std::string& key, bool open);
  bool has_handler() const;
  int closes() const;

 private:
  mutable std::mutex lock_;
  std::optional<::mac::hud::ChangeHandler> handler_;
  int closes_ = 0;
};

class FakeHotKeys : public ::mac::hotkey::HotKeyRegistry {
 public:
  std::expected<::mac::hotkey::WindowHotKey, ::mac::MacError> register_window_hot_key(
      ::mac::hotkey::WindowHandler handler) override;

  // Later registrations fail as when another application owns the key.
  void taken_by_another_app();
  void press(std::uint32_t window_number);
  bool registered() const;
  int unregistrations() const;

 private:
  mutable std::mutex lock_;
  std::optional<::mac::hotkey::WindowHandler> handler_;
  bool taken_ = false;
  int unregistrations_ = 0;
};

class FakeCorner : public ::mac::corner::MainWindowCorner {
 public:
  std::expected<void, ::mac::MacError> apply_main_window_corner(double radius) override;
  std::vector<double> radii() const;

 private:
  mutable std::mutex lock_;
  std::vector<double> radii_;
};

struct FakeNative {
  std::shared_ptr<FakeHud> hud = std::make_shared<FakeHud>();
  std::shared_ptr<FakeHotKeys> hot_keys = std::make_shared<FakeHotKeys>();
  std::shared_ptr<FakeCorner> corner = std::make_shared<FakeCorner>();

  app::desktop::Native native() const { return {.hud = hud, .hot_keys = hot_keys, .corner = corner}; }
};

}  // namespace test_support::desktop
