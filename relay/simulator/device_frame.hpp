#pragma once
// The device frame (chrome.json of a device-chrome bundle) from which the simulator panel draws a
// device's frame and hardware buttons. Every member may be missing and takes its default (0, empty text,
// false, no buttons); only the members below are read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/input.hpp"

namespace relay::simulator {

struct Point {
  double x = 0;
  double y = 0;
  static core::read::Result<Point> deserialize(core::read::Input& input);
};

// The two offsets from which the layout places a button.
struct Offsets {
  Point normal;
  Point rollover;
  static core::read::Result<Offsets> deserialize(core::read::Input& input);
};

// One hardware button.
struct FrameInput {
  std::string name;
  std::string image;   // the name of the button's image
  bool on_top = false; // the button's image goes on top of the frame image
  std::string anchor;  // the edge of the device the button sits on
  std::string align;   // its alignment along that edge
  Offsets offsets;
  static core::read::Result<std::vector<FrameInput>> deserialize_list(core::read::Input& input);
};

struct Outline {
  double corner_radius_x = 0;
  static core::read::Result<Outline> deserialize(core::read::Input& input);
};

struct FramePaths {
  Outline simple_outside_border;  // the device's outer outline
  static core::read::Result<FramePaths> deserialize(core::read::Input& input);
};

struct Edges {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  static core::read::Result<Edges> deserialize(core::read::Input& input);
};

// The sizes of the frame image's borders.
struct Sizing {
  double left_width = 0;
  double right_width = 0;
  double top_height = 0;
  double bottom_height = 0;
  static core::read::Result<Sizing> deserialize(core::read::Input& input);
};

struct FrameImages {
  std::optional<std::string> composite;  // the name of the frame's image
  Sizing sizing;
  Edges device_padding;
  static core::read::Result<FrameImages> deserialize(core::read::Input& input);
};

struct DeviceFrame {
  std::string identifier;
  FrameImages images;
  FramePaths paths;
  std::vector<FrameInput> inputs;
};

// A single bad value anywhere fails the whole frame.
core::read::Result<DeviceFrame> read_device_frame(std::string_view text);

}  // namespace relay::simulator
