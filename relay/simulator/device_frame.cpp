#include "relay/simulator/device_frame.hpp"

#include <tuple>

#include "core/read.hpp"

namespace core::read {

namespace chrome = relay::simulator_chrome;

template <>
struct RecordTraits<chrome::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto members = std::tuple{defaulted("x", &chrome::Point::x), defaulted("y", &chrome::Point::y)};
};
template <>
struct RecordTraits<chrome::Offsets> {
  static constexpr std::string_view name = "Offsets";
  static constexpr auto members =
      std::tuple{defaulted("normal", &chrome::Offsets::normal), defaulted("rollover", &chrome::Offsets::rollover)};
};
template <>
struct RecordTraits<chrome::SpecInput> {
  using Input = chrome::SpecInput;
  static constexpr std::string_view name = "SpecInput";
  static constexpr auto members =
      std::tuple{defaulted("name", &Input::name),       defaulted("image", &Input::image),
                 defaulted("onTop", &Input::on_top),    defaulted("anchor", &Input::anchor),
                 defaulted("align", &Input::align),     defaulted("offsets", &Input::offsets)};
};
template <>
struct RecordTraits<chrome::Outline> {
  static constexpr std::string_view name = "Outline";
  static constexpr auto members = std::tuple{defaulted("cornerRadiusX", &chrome::Outline::corner_radius_x)};
};
template <>
struct RecordTraits<chrome::SpecPaths> {
  static constexpr std::string_view name = "SpecPaths";
  static constexpr auto members =
      std::tuple{defaulted("simpleOutsideBorder", &chrome::SpecPaths::simple_outside_border)};
};
template <>
struct RecordTraits<chrome::Edges> {
  static constexpr std::string_view name = "Edges";
  static constexpr auto members =
      std::tuple{defaulted("top", &chrome::Edges::top), defaulted("left", &chrome::Edges::left),
                 defaulted("bottom", &chrome::Edges::bottom), defaulted("right", &chrome::Edges::right)};
};
template <>
struct RecordTraits<chrome::Sizing> {
  using Sizing = chrome::Sizing;
  static constexpr std::string_view name = "Sizing";
  static constexpr auto members =
      std::tuple{defaulted("leftWidth", &Sizing::left_width), defaulted("rightWidth", &Sizing::right_width),
                 defaulted("topHeight", &Sizing::top_height), defaulted("bottomHeight", &Sizing::bottom_height)};
};
template <>
struct RecordTraits<chrome::SpecImages> {
  using Images = chrome::SpecImages;
  static constexpr std::string_view name = "SpecImages";
  static constexpr auto members =
      std::tuple{optional("composite", &Images::composite), defaulted("sizing", &Images::sizing),
                 defaulted("devicePadding", &Images::device_padding)};
};
template <>
struct RecordTraits<chrome::Spec> {
  using Spec = chrome::Spec;
  static constexpr std::string_view name = "Spec";
  static constexpr auto members =
      std::tuple{defaulted("identifier", &Spec::identifier), defaulted("images", &Spec::images),
                 defaulted("paths", &Spec::paths), defaulted("inputs", &Spec::inputs)};
};

}  // namespace core::read

namespace relay::simulator_chrome {

using core::read::Input;
using core::read::read_value;
using core::read::Result;

Result<Point> Point::deserialize(Input& input) { return read_value<Point>(input); }
Result<Offsets> Offsets::deserialize(Input& input) { return read_value<Offsets>(input); }
Result<std::vector<SpecInput>> SpecInput::deserialize_list(Input& input) {
  return read_value<std::vector<SpecInput>>(input);
}
Result<Outline> Outline::deserialize(Input& input) { return read_value<Outline>(input); }
Result<SpecPaths> SpecPaths::deserialize(Input& input) { return read_value<SpecPaths>(input); }
Result<Edges> Edges::deserialize(Input& input) { return read_value<Edges>(input); }
Result<Sizing> Sizing::deserialize(Input& input) { return read_value<Sizing>(input); }
Result<SpecImages> SpecImages::deserialize(Input& input) { return read_value<SpecImages>(input); }

Result<Spec> read_spec(std::string_view text) { return core::read::from_text<Spec>(text); }

}  // namespace relay::simulator_chrome
