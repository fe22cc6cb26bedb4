/*
 * Ties the keys of chrome.json to the members of the frame types and reads the file's text into
 * them. One RecordTraits specialisation per type lists its keys with pointers to its members, and
 * the reader goes from the whole frame down through the nested types. The specialisations must
 * stand above the functions in the second half, because C++ requires them to be declared before a
 * use that would instantiate the general template.
 */
#include "relay/simulator/device_frame.hpp"

#include <tuple>

#include "core/read.hpp"

namespace core::read {

namespace frame = relay::simulator;

// The record names stand in reading errors ("expected struct SpecImages"), whose texts are fixed: they
// keep the file's own words, not the types'.

template <>
struct RecordTraits<frame::Point> {
  static constexpr std::string_view name = "Point";
  // Each entry pairs a key of the file with the member that receives it; the member's own type
  // fixes what kind of value is expected.
  static constexpr auto members = std::tuple{defaulted("x", &frame::Point::x), defaulted("y", &frame::Point::y)};
};
template <>
struct RecordTraits<frame::Offsets> {
  static constexpr std::string_view name = "Offsets";
  // A button may give just one of the two; the other then stays at 0, 0 and still enters
  // button_origin's calculation.
  static constexpr auto members =
      std::tuple{defaulted("normal", &frame::Offsets::normal), defaulted("rollover", &frame::Offsets::rollover)};
};
template <>
struct RecordTraits<frame::FrameInput> {
  using Input = frame::FrameInput;
  static constexpr std::string_view name = "SpecInput";
  // Keys are in the file's spelling, so "onTop" fills on_top; renaming a member leaves the file
  // format alone, while changing a key does not.
  static constexpr auto members =
      std::tuple{defaulted("name", &Input::name),       defaulted("image", &Input::image),
                 defaulted("onTop", &Input::on_top),    defaulted("anchor", &Input::anchor),
                 defaulted("align", &Input::align),     defaulted("offsets", &Input::offsets)};
};
template <>
struct RecordTraits<frame::Outline> {
  static constexpr std::string_view name = "Outline";
  // The layout derives the screen's corner radius from this one value, so a missing one gives 0,
  // square corners.
  static constexpr auto members = std::tuple{defaulted("cornerRadiusX", &frame::Outline::corner_radius_x)};
};
template <>
struct RecordTraits<frame::FramePaths> {
  static constexpr std::string_view name = "SpecPaths";
  static constexpr auto members =
      std::tuple{defaulted("simpleOutsideBorder", &frame::FramePaths::simple_outside_border)};
};
template <>
struct RecordTraits<frame::Edges> {
  static constexpr std::string_view name = "Edges";
  // These are added around the composite to get the full frame, so a missing edge means no margin
  // on that side.
  static constexpr auto members =
      std::tuple{defaulted("top", &frame::Edges::top), defaulted("left", &frame::Edges::left),
                 defaulted("bottom", &frame::Edges::bottom), defaulted("right", &frame::Edges::right)};
};
template <>
struct RecordTraits<frame::Sizing> {
  using Sizing = frame::Sizing;
  static constexpr std::string_view name = "Sizing";
  // The layout subtracts these from the composite to estimate the screen; left_width and
  // top_height also reduce its corner radius.
  static constexpr auto members =
      std::tuple{defaulted("leftWidth", &Sizing::left_width), defaulted("rightWidth", &Sizing::right_width),
                 defaulted("topHeight", &Sizing::top_height), defaulted("bottomHeight", &Sizing::bottom_height)};
};
template <>
struct RecordTraits<frame::FrameImages> {
  using Images = frame::FrameImages;
  static constexpr std::string_view name = "SpecImages";
  // The composite is optional, not defaulted, so a missing name stays distinct from an empty one.
  // load refuses both, as there is no frame without a body.
  static constexpr auto members =
      std::tuple{optional("composite", &Images::composite), defaulted("sizing", &Images::sizing),
                 defaulted("devicePadding", &Images::device_padding)};
};
template <>
struct RecordTraits<frame::DeviceFrame> {
  using Frame = frame::DeviceFrame;
  static constexpr std::string_view name = "Spec";
  static constexpr auto members =
      std::tuple{defaulted("identifier", &Frame::identifier), defaulted("images", &Frame::images),
                 defaulted("paths", &Frame::paths), defaulted("inputs", &Frame::inputs)};
};

}  // namespace core::read

namespace relay::simulator {

using core::read::Input;
using core::read::read_value;
using core::read::Result;

// This and the functions below forward to read_value, with the type argument choosing the member
// table from above.
Result<Point> Point::deserialize(Input& input) { return read_value<Point>(input); }
Result<Offsets> Offsets::deserialize(Input& input) { return read_value<Offsets>(input); }
// Buttons are read as a whole list, the form in which DeviceFrame holds them.
Result<std::vector<FrameInput>> FrameInput::deserialize_list(Input& input) {
  return read_value<std::vector<FrameInput>>(input);
}
Result<Outline> Outline::deserialize(Input& input) { return read_value<Outline>(input); }
Result<FramePaths> FramePaths::deserialize(Input& input) { return read_value<FramePaths>(input); }
Result<Edges> Edges::deserialize(Input& input) { return read_value<Edges>(input); }
Result<Sizing> Sizing::deserialize(Input& input) { return read_value<Sizing>(input); }
Result<FrameImages> FrameImages::deserialize(Input& input) { return read_value<FrameImages>(input); }

// The entry point takes the file's whole text instead of an Input; load drops the error's details
// and gives no frame.
Result<DeviceFrame> read_device_frame(std::string_view text) { return core::read::from_text<DeviceFrame>(text); }

}  // namespace relay::simulator
