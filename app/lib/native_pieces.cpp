#include "app/lib/native_pieces.hpp"

#include <memory>

#include "mac/gui/hud_panels.hpp"
#include "mac/hud/frames.hpp"

namespace app::lib {
namespace {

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

desktop::Native native_pieces(mac::gui::ApplicationRef application, const std::filesystem::path& support_folder) {
  return {.hud = mac::gui::hud_panels(std::move(application), support_folder / mac::hud::kFramesFileName),
          .hot_keys = std::make_shared<NoHotKey>(),
          .corner = std::make_shared<SquareCorner>()};
}

}  // namespace app::lib
