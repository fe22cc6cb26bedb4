#pragma once
// Where HUD panels sit. A panel's last frame is kept under its autosave name in one owner-only JSON
// file of the desktop's support folder, so a panel for the same chat reopens where it was left; a panel
// without a saved frame is centred on the work area, stepped right and down by the panels already open.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mac/mac_error.hpp"

namespace mac::hud {

inline constexpr std::string_view kFramesFileName = "hud-frames.json";
inline constexpr int kPanelWidth = 720;
inline constexpr int kPanelHeight = 540;
inline constexpr int kPanelMinWidth = 460;
inline constexpr int kPanelMinHeight = 240;
inline constexpr int kCascadeStep = 24;
inline constexpr std::size_t kCascadeLength = 7;

// In the screen's pixels, y growing downwards.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Frame&) const = default;
};

class FrameStore {
 public:
  explicit FrameStore(std::filesystem::path file) : file_(std::move(file)) {}
  // Nothing when the file, the name or a usable frame is missing.
  std::optional<Frame> saved(std::string_view name) const;
  // Replaces the name's frame, keeping the others; the file is replaced whole.
  std::expected<void, MacError> save(std::string_view name, const Frame& frame) const;

 private:
  std::filesystem::path file_;
};

// The full-size frame of a new panel without a saved one, `open_panels` being open already.
Frame cascade_frame(const Frame& work_area, std::size_t open_panels);

}  // namespace mac::hud
