#pragma once
// The picture of a device around its live screen: the body, the hardware buttons and the screen's
// mask as PNG data URLs, and where the screen and the buttons sit, built from Xcode's device-type and
// device-chrome bundles. Building runs plutil and sips and waits for them: call it on the blocking
// pool. Anything missing or unreadable gives no frame, or leaves out the mask or the one button.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "relay/simulator/device_frame.hpp"
#include "relay/simulator/settings.hpp"

namespace relay::simulator {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Button {
  std::string name;
  std::string image;  // a PNG data URL
  Rect frame;
  bool on_top = false;
};

struct Layout {
  Rect body;    // the device's body inside the frame
  Rect screen;  // centred in the body
  double width = 0;
  double height = 0;
  double screen_radius = 0;  // never below 0
};

struct Chrome {
  std::string composite;  // the body, a PNG data URL
  std::vector<Button> buttons;  // in the order of the bundle's inputs
  std::optional<std::string> mask;  // the screen's outline, a PNG data URL
  Layout layout;

  // {"body", "buttons", "composite", "height", "mask", "screen", "screenRadius", "width"}
  nlohmann::json serialize() const;
};

using Size = std::pair<double, double>;

// A mask fixes the screen at a whole fraction of its own size.
Layout layout(const DeviceFrame& spec, std::optional<Size> mask, double composite_width, double composite_height);

// Above the top edge, below the bottom one or right of the right one, by the input's offsets.
std::pair<double, double> button_origin(const FrameInput& input, double top, double left, double width, double height,
                                        double composite_width, double composite_height);

// The PDF's /CropBox, else its /MediaBox, when it has a size.
std::optional<Size> pdf_size(std::string_view contents);

// The text when it is safe as one file name: not empty, no "/", no "..", not beginning with ".".
std::optional<std::string> plain_name(const std::optional<std::string>& text);

// Rendered at three times its size in points by sips, through a temporary file that is removed.
std::optional<std::string> render_png(const Settings& settings, const std::filesystem::path& pdf, double width, double height);

// A property list as JSON, converted by plutil.
std::optional<nlohmann::json> read_property_list(const Settings& settings, const std::filesystem::path& path);

// The CFBundleIdentifier of the bundle's Info.plist.
std::optional<std::string> bundle_identifier(const Settings& settings, const std::filesystem::path& bundle);

// The frame of a device type, from the bundles under settings.device_types and settings.chromes.
std::optional<Chrome> load(const Settings& settings, std::string_view device_type);

}  // namespace relay::simulator
