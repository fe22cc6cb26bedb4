/*
 * Keeps panel frames in a JSON object keyed by name, and works out a place for panels that have
 * none. Both saved() and save() read the whole file afresh through read_frames, as the store holds
 * nothing but the path. What cannot be used counts as absent when reading, while a failed write is
 * returned to the caller.
 */
#include "mac/hud/frames.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/read.hpp"
#include "store/atomic.hpp"

namespace mac::hud {
namespace {

// A file that cannot be opened, is not JSON or holds something other than an object gives an empty
// object, so save() then starts a new one.
nlohmann::json read_frames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = core::read::from_text<nlohmann::json>(text);
  return value && value->is_object() ? std::move(*value) : nlohmann::json::object();
}

std::optional<int> coordinate(const nlohmann::json& frame, const char* name) {
  const auto found = frame.find(name);
  if (found == frame.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  // The range is checked on 64 bits before narrowing: 4294967296 is refused here, where a cast to
  // int would make it 0. Negative positions are allowed.
  if (value < -(1 << 20) || value > (1 << 20)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<Frame> FrameStore::saved(std::string_view name) const {
  const auto frames = read_frames(file_);
  const auto found = frames.find(std::string(name));
  if (found == frames.end() || !found->is_object()) return std::nullopt;
  const auto x = coordinate(*found, "x");
  const auto y = coordinate(*found, "y");
  const auto width = coordinate(*found, "width");
  const auto height = coordinate(*found, "height");
  // A frame is taken whole or not at all: a width of 459 is refused, not raised to 460.
  if (!x || !y || !width || !height || *width < kPanelMinWidth || *height < kPanelMinHeight) return std::nullopt;
  return Frame{*x, *y, *width, *height};
}

std::expected<void, MacError> FrameStore::save(std::string_view name, const Frame& frame) const {
  auto frames = read_frames(file_);
  frames[std::string(name)] = {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
  auto written = store::atomic::write_atomic(file_, base::json::dump(frames), ".hud-frames.", ".tmp", "save HUD frames");
  if (!written) return std::unexpected(MacError::Failed{written.error().message()});
  return {};
}

Frame cascade_frame(const Frame& work_area, std::size_t open_panels) {
  // The remainder is taken before the cast, so any count fits an int. On a 1920 by 1080 area at
  // 0,0 the first panel sits at 600,270; with eight open, 8 % 7 = 1 step gives 624,294, and with
  // seven the cascade is back at the start.
  const int offset = kCascadeStep * static_cast<int>(open_panels % kCascadeLength);
  return {.x = work_area.x + work_area.width / 2 - kPanelWidth / 2 + offset,
          .y = work_area.y + work_area.height / 2 - kPanelHeight / 2 + offset,
          .width = kPanelWidth,
          .height = kPanelHeight};
}

}  // namespace mac::hud
