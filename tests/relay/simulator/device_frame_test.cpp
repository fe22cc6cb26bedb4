/*
 * Feeds JSON text to read_device_frame and checks the typed frame or the failure that comes back.
 * The tests separate what may be left out, which takes a default, from what is present but wrong,
 * which fails the whole read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/simulator/device_frame.hpp"

using relay::simulator::read_device_frame;

TEST(DeviceFrame, ReadsAWholeFrame) {
  // The sample also holds keys that no check below reads, such as "mask" and "cornerRadiusY"; they
  // must not make the read fail. Whole numbers and fractions are mixed because both are read into
  // floating-point fields.
  const auto frame = read_device_frame(R"({
    "identifier": "phone11",
    "images": {
      "composite": "PhoneComposite",
      "sizing": {"leftWidth": 56, "rightWidth": 56.5, "topHeight": 20, "bottomHeight": 21},
      "devicePadding": {"top": 1, "left": 2, "bottom": 3, "right": 4},
      "mask": "ignored"
    },
    "paths": {"simpleOutsideBorder": {"cornerRadiusX": 88.5, "cornerRadiusY": 1}},
    "inputs": [
      {"name": "Action", "image": "ActionButton", "onTop": true, "anchor": "left", "align": "leading",
       "offsets": {"normal": {"x": -3, "y": 120}, "rollover": {"x": -5, "y": 120.5}}},
      {"name": "Power", "offsets": {"normal": {"x": 1, "y": 2}}}
    ]
  })");
  ASSERT_TRUE(frame.has_value()) << frame.error().message;
  EXPECT_EQ(frame->identifier, "phone11");
  EXPECT_EQ(frame->images.composite, "PhoneComposite");
  EXPECT_EQ(frame->images.sizing.left_width, 56.0);
  EXPECT_EQ(frame->images.sizing.right_width, 56.5);
  EXPECT_EQ(frame->images.sizing.top_height, 20.0);
  EXPECT_EQ(frame->images.sizing.bottom_height, 21.0);
  EXPECT_EQ(frame->images.device_padding.top, 1.0);
  EXPECT_EQ(frame->images.device_padding.left, 2.0);
  EXPECT_EQ(frame->images.device_padding.bottom, 3.0);
  EXPECT_EQ(frame->images.device_padding.right, 4.0);
  EXPECT_EQ(frame->paths.simple_outside_border.corner_radius_x, 88.5);
  ASSERT_EQ(frame->inputs.size(), 2u);
  const auto& action = frame->inputs[0];
  EXPECT_EQ(action.name, "Action");
  EXPECT_EQ(action.image, "ActionButton");
  EXPECT_TRUE(action.on_top);
  EXPECT_EQ(action.anchor, "left");
  EXPECT_EQ(action.align, "leading");
  EXPECT_EQ(action.offsets.normal.x, -3.0);
  EXPECT_EQ(action.offsets.rollover.y, 120.5);
  // The second input gives only a name and a normal offset. The rest takes defaults, and the
  // missing rollover becomes 0,0 instead of a copy of the normal offset 1,2.
  const auto& power = frame->inputs[1];
  EXPECT_EQ(power.image, "");
  EXPECT_FALSE(power.on_top);
  EXPECT_EQ(power.offsets.normal.y, 2.0);
  EXPECT_EQ(power.offsets.rollover.x, 0.0);
  EXPECT_EQ(power.offsets.rollover.y, 0.0);
}

TEST(DeviceFrame, AnEmptyObjectIsAllDefaults) {
  // A null composite counts as absent, unlike a null identifier, sizing or leftWidth, which the
  // next test expects to fail.
  for (const char* text : {"{}", R"({"images":{"composite":null}})"}) {
    SCOPED_TRACE(text);
    const auto frame = read_device_frame(text);
    ASSERT_TRUE(frame.has_value()) << frame.error().message;
    EXPECT_EQ(frame->identifier, "");
    EXPECT_FALSE(frame->images.composite.has_value());
    EXPECT_EQ(frame->images.sizing.left_width, 0.0);
    EXPECT_EQ(frame->images.device_padding.bottom, 0.0);
    EXPECT_EQ(frame->paths.simple_outside_border.corner_radius_x, 0.0);
    EXPECT_TRUE(frame->inputs.empty());
  }
}

TEST(DeviceFrame, OneBadValueFailsTheWholeFrame) {
  // Nothing is converted or skipped: the string "8" is not taken as a number, "yes" is not a
  // boolean, a repeated key is an error even though both values are valid strings, and a second
  // document after the first fails the read.
  const std::vector<std::string> cases = {
      R"({"images":{"composite":5}})",
      R"({"images":{"sizing":{"leftWidth":null}}})",
      R"({"images":{"sizing":null}})",
      R"({"identifier":null})",
      R"({"inputs":[{"onTop":"yes"}]})",
      R"({"inputs":[{"name":"a","name":"b"}]})",
      R"({"paths":{"simpleOutsideBorder":{"cornerRadiusX":"8"}}})",
      R"({"identifier":"a"} {})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_device_frame(text).has_value());
  }
}
