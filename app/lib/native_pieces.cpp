#include "app/lib/native_pieces.hpp"

#include <memory>
#include <mutex>

namespace app::lib {
namespace {

class NoHudPanels : public mac::hud::HudPanels {
 public:
  void set_change_handler(std::optional<mac::hud::ChangeHandler> handler) override {
    std::lock_guard hold(lock_);
    handler_ = std::move(handler);
  }
  std::expected<void, mac::MacError> close_all() override { return {}; }

 private:
  std::mutex lock_;
  std::optional<mac::hud::ChangeHandler> handler_;
};

class NoHotKey : public mac::hotkey::HotKeyRegistry {
 public:
  std::expected<mac::hotkey::WindowHotKey, mac::MacError> register_window_hot_key(mac::hotkey::WindowHandler) override {
    return std::unexpected(mac::MacError::Failed{"this build has no global hot key"});
  }
};

class SquareCorner : public mac::corner::MainWindowCorner {
 public:
  std::expected<void, mac::MacError> apply_main_window_corner(double) override { return {}; }
};

}  // namespace

desktop::Native native_pieces() {
  return {.hud = std::make_shared<NoHudPanels>(),
          .hot_keys = std::make_shared<NoHotKey>(),
          .corner = std::make_shared<SquareCorner>()};
}

}  // namespace app::lib
