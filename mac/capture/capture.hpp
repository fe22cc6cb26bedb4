#pragma once
// One window of another application as a PNG file: its own pixels at the size asked for, or, when
// the system cannot give them, the screen's picture of the window's area.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "mac/image.hpp"
#include "mac/mac_error.hpp"
#include "mac/timings.hpp"
#include "mac/window_system.hpp"
#include "mac/window_types.hpp"

namespace mac::capture {

// The scale assumed when the system names none.
inline constexpr double kUnknownScale = 2.0;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The frame at `scale`, reduced so that its longer side is at most `longest_side` (0: no limit),
// rounded half away from zero, each side at least one pixel after all that.
PixelSize pixel_size(const core::window::WindowBounds& frame, double scale, std::uint32_t longest_side);

// The system's snapshot of its windows, waited for at most `Timings::shareable_content`; refused on
// the main thread. `operation` names the wait in its errors.
std::expected<std::vector<ContentWindow>, MacError> shareable_content(WindowSystem& system, ContentOptions options,
                                                                      std::string_view operation,
                                                                      const Timings& timings = {});

// Writes the target window to `path` as PNG, its longer side at most `longest_side` pixels (0: no
// limit). Refused without screen-recording access, on the main thread, and for a window that is gone.
std::expected<WindowCapture, MacError> capture_window(WindowSystem& system, const WindowTarget& target,
                                                      const std::filesystem::path& path, std::uint32_t longest_side,
                                                      const Timings& timings = {});

// Writes the file in place, owner-only.
std::expected<void, MacError> write_png(const Image& image, const std::filesystem::path& path);

}  // namespace mac::capture
