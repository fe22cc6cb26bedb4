/*
 * Turns a device type identifier into the picture of its frame. load finds the device type's
 * bundle, reads from its profile which chrome bundle belongs to it, and parses that bundle's
 * chrome.json. The PDFs named there are measured first, because the layout and the buttons' places
 * are computed from their sizes in points, and then rendered to PNG. Steps hand on an empty
 * optional when they fail, and load decides whether that ends the whole frame or costs just one
 * part. Results are not kept between calls, so every load runs the tools again.
 */
#include "relay/simulator/chrome.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/env/environment.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/parse.hpp"
#include "base/process/run.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"
#include "base/text/uuid.hpp"
#include "base/crypto/random_uuid.hpp"
#include "core/json_rect.hpp"

namespace relay::simulator {

namespace {

namespace fs = std::filesystem;

// load cuts this from the profile's chromeIdentifier, and the rest names the bundle: the prefix
// followed by "phone11" leads to "phone11.devicechrome".
constexpr std::string_view kChromePrefix = "com.apple.dt.devicekit.chrome.";
// plutil and sips finish in well under a second; one that hangs is given up.
constexpr std::chrono::seconds kToolLimit{60};

// Halves go away from zero whatever the floating-point rounding mode is: 2.5 gives 3.
double round_half_away(double value) { return std::round(value); }

std::optional<std::string> read_text(const fs::path& path) {
  auto text = base::fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The size comes from the PDF's own bytes, so measuring starts no tool.
std::optional<Size> measured(const fs::path& pdf) {
  const auto contents = read_text(pdf);
  if (!contents) return std::nullopt;
  return pdf_size(*contents);
}

// A box "[x0 y0 x1 y1]" after `key`, when it has a size.
std::optional<Size> box_size(std::string_view text, std::string_view key) {
  // The first occurrence of the key alone decides; later pages with other boxes are not looked at.
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + key.size());
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  // A box given as a reference to another object, such as "12 0 R", does not begin with a bracket
  // and so has no size here.
  if (!rest.starts_with('[')) return std::nullopt;
  rest.remove_prefix(1);
  // Without a closing bracket find gives npos and the whole remaining text is kept; it must still
  // consist of exactly four numbers to pass.
  rest = rest.substr(0, rest.find(']'));
  std::vector<double> numbers;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
    if (i == rest.size()) break;
    std::size_t end = i;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    const auto piece = rest.substr(i, end - i);
    double number = 0;
    const auto [stop, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The piece must be a number to its last character: "612pt" stops at the "p" and refuses the
    // whole box.
    if (error != std::errc() || stop != piece.data() + piece.size()) return std::nullopt;
    numbers.push_back(number);
    i = end;
  }
  if (numbers.size() != 4) return std::nullopt;
  // The corners may come in either order: "[0 0 440 956]" and "[440 956 0 0]" both give 440 by
  // 956, since the signs are dropped below. The zero test needs no tolerance, as it only refuses a
  // box without any extent.
  const double width = numbers[2] - numbers[0];
  const double height = numbers[3] - numbers[1];
  if (width == 0 || height == 0) return std::nullopt;
  return Size{std::abs(width), std::abs(height)};
}

// Letters, digits, "-" and "_" leave no way to write a folder separator or "..", which matters
// because the name becomes part of a path. The cast is needed because isalnum is undefined for
// negative char values.
bool chrome_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// A root that is no object, a missing member and a member of another type all give nullopt, so the
// conversion at the end meets nothing but strings.
std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The guessed bundle ("iPhone-16-Pro" is "iPhone 16 Pro.simdevicetype"), else the first in the listing
// with that identifier.
std::optional<fs::path> device_type_bundle(const Settings& settings, std::string_view identifier, std::string tail) {
  std::ranges::replace(tail, '-', ' ');
  const auto guessed = settings.device_types / (tail + ".simdevicetype");
  // The guess spares converting the Info.plist of each bundle in the folder. The identifier still
  // decides, so a wrong guess merely leads to the search below; a bundle without an identifier
  // gives nullopt, which equals no text.
  if (bundle_identifier(settings, guessed) == identifier) return guessed;
  std::error_code failure;
  fs::directory_iterator entries(settings.device_types, failure);
  if (failure) return std::nullopt;
  for (const auto& entry : entries) {
    const auto& path = entry.path();
    // Names are tested first because asking for the identifier runs plutil once per bundle.
    if (path.extension() != ".simdevicetype" || path.stem().empty()) continue;
    if (bundle_identifier(settings, path) == identifier) return path;
  }
  return std::nullopt;
}

// Makes one button from its description. A refused image name, an unmeasurable PDF or a failed
// rendering gives nullopt, and load then leaves out this button and goes on with the next.
std::optional<Button> button(const Settings& settings, const fs::path& resources, const FrameInput& input,
                             const DeviceFrame& spec, Size composite) {
  const auto image = plain_name(input.image);
  if (!image) return std::nullopt;
  const auto pdf = resources / (*image + ".pdf");
  const auto size = measured(pdf);
  if (!size) return std::nullopt;
  // The origin is counted from the top left corner of the whole frame, padding included, as are
  // the body and the screen.
  const auto [x, y] = button_origin(input, spec.images.device_padding.top, spec.images.device_padding.left, size->first,
                                    size->second, composite.first, composite.second);
  auto rendered = render_png(settings, pdf, size->first, size->second);
  if (!rendered) return std::nullopt;
  return Button{input.name, std::move(*rendered), {x, y, size->first, size->second}, input.on_top};
}

}  // namespace

nlohmann::json Chrome::serialize() const {
  auto object = nlohmann::json::object();
  core::insert_rect_field(object, "body", layout.body.x, layout.body.y, layout.body.width, layout.body.height);
  core::insert_rect_field(object, "screen", layout.screen.x, layout.screen.y, layout.screen.width, layout.screen.height);
  auto listed = nlohmann::json::array();
  for (const auto& button : buttons) {
    auto entry = nlohmann::json{{"image", button.image}, {"name", button.name}, {"onTop", button.on_top}};
    core::insert_rect_field(entry, "frame", button.frame.x, button.frame.y, button.frame.width, button.frame.height);
    listed.push_back(std::move(entry));
  }
  object["buttons"] = std::move(listed);
  object["composite"] = composite;
  // The key is present even without a mask, with null as its value.
  object["mask"] = mask ? nlohmann::json(*mask) : nlohmann::json(nullptr);
  // JSON has no way to write infinity or NaN, so such a value becomes null.
  const auto number = [](double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); };
  object["width"] = number(layout.width);
  object["height"] = number(layout.height);
  object["screenRadius"] = number(layout.screen_radius);
  return object;
}

// Works in points with the origin at the frame's top left corner. The screen is first what the
// borders leave of the composite; a mask then replaces that estimate with an exact size.
Layout layout(const DeviceFrame& spec, std::optional<Size> mask, double composite_width, double composite_height) {
  const auto& padding = spec.images.device_padding;
  const auto& sizing = spec.images.sizing;
  double screen_width = composite_width - sizing.left_width - sizing.right_width;
  double screen_height = composite_height - sizing.top_height - sizing.bottom_height;
  if (screen_width > 0 && mask) {
    // The mask is taken to be a whole number of times larger than the screen. With a composite 460
    // wide and borders of 10, the estimate is 440; a mask of 1290 by 2796 gives 2.93, so k is 3
    // and the screen becomes 430 by 932. The lower limit of 1 prevents a division by 0 for a mask
    // less than half as wide as the estimate.
    const double k = std::max(1.0, round_half_away(mask->first / screen_width));
    screen_width = mask->first / k;
    screen_height = mask->second / k;
  }
  Layout built;
  built.width = composite_width + padding.left + padding.right;
  built.height = composite_height + padding.top + padding.bottom;
  built.body = {padding.left, padding.top, composite_width, composite_height};
  // Centring uses the final screen size, so unequal borders affect the size estimate but do not
  // shift the screen.
  built.screen = {padding.left + (composite_width - screen_width) * 0.5, padding.top + (composite_height - screen_height) * 0.5,
                  screen_width, screen_height};
  // The inner corner is the outer one less the thicker of the left and top borders: 80 with
  // borders of 20 and 18 gives 60, and 10 with the same borders gives 0.
  built.screen_radius =
      std::max(0.0, spec.paths.simple_outside_border.corner_radius_x - std::max(sizing.left_width, sizing.top_height));
  return built;
}

std::pair<double, double> button_origin(const FrameInput& input, double top, double left, double width, double height,
                                        double composite_width, double composite_height) {
  const auto& normal = input.offsets.normal;
  const auto& rollover = input.offsets.rollover;
  // This mirrors the rollover offset about the normal one: normal 10 and rollover 14 give 6, as
  // far before the normal place as rollover lies after it.
  const double ox = 2 * normal.x - rollover.x;
  const double oy = 2 * normal.y - rollover.y;
  // With "trailing" the offset is counted from the composite's right edge to the button's right
  // edge; any other alignment counts from the left edge to the button's left edge.
  const double x = input.align == "trailing" ? left + composite_width + ox - width : left + ox;
  if (input.anchor == "top") return {x, top + oy - height};
  if (input.anchor == "bottom") return {x, top + composite_height + oy};
  // For the right edge the alignment plays no part, and x is where the button's left side begins.
  if (input.anchor == "right") return {left + composite_width + ox, top + oy};
  // Every other anchor, an empty one included, lands here and uses the rollover offset alone, with
  // x as the button's middle: left 20, rollover 4 and width 10 give 19.
  return {left + rollover.x - width * 0.5, top + rollover.y};
}

// A PDF holds binary streams, so it is decoded lossily; the keys and digits are ASCII and come
// through unchanged. Only a box written as plain text can be found.
std::optional<Size> pdf_size(std::string_view contents) {
  const auto text = base::text::decode_utf8_lossy(contents);
  for (const std::string_view key : {"/CropBox", "/MediaBox"})
    if (auto size = box_size(text, key)) return size;
  return std::nullopt;
}

// Joining a path that begins with "/" to a folder would replace the folder, and ".." would lead
// out of it. Missing and refused names give the same result, so callers need one check.
std::optional<std::string> plain_name(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->find('/') != std::string::npos || text->find("..") != std::string::npos ||
      text->starts_with('.'))
    return std::nullopt;
  return text;
}

std::optional<std::string> render_png(const Settings& settings, const fs::path& pdf, double width, double height) {
  // sips gets one number, the limit for the longer side, and keeps the proportions: 440 by 956
  // points asks for 2868 pixels. At least 1 is asked for, however small the size.
  const double pixels = std::max(1.0, round_half_away(std::max(width, height) * 3));
  const auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return std::nullopt;
  std::error_code failure;
  const auto folder = fs::temp_directory_path(failure);
  const auto output = (failure ? fs::path("/tmp") : folder) /
                      ("pelorin-sh-chrome-" + std::to_string(::getpid()) + "-" + base::text::write_uuid(*uuid) + ".png");
  base::process::Command command;
  command.program = settings.sips;
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, pixels);
  command.arguments = {"-s", "format", "png", "-Z", std::string(digits, written.ptr), pdf.string(), "--out", output.string()};
  command.environment = base::env::current_environment();
  const auto ran = base::process::run(command, {.timeout = kToolLimit});
  if (!ran) return std::nullopt;
  std::error_code ignored;
  // A failed run may have left a partial file, so the output is removed here too.
  if (!ran->status.success()) {
    fs::remove(output, ignored);
    return std::nullopt;
  }
  const auto png = read_text(output);
  // The file is removed before the reading result is tested, so it goes even when it could not be
  // read. A failure to remove it is ignored.
  fs::remove(output, ignored);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base::base64::encode(*png);
}

std::optional<nlohmann::json> read_property_list(const Settings& settings, const fs::path& path) {
  std::error_code failure;
  // A guessed bundle or an absent profile is turned away here without starting a process.
  if (!fs::is_regular_file(path, failure)) return std::nullopt;
  base::process::Command command;
  command.program = settings.plutil;
  // "-o -" sends the JSON to standard output; without it plutil would overwrite the property list
  // itself.
  command.arguments = {"-convert", "json", "-o", "-", path.string()};
  command.environment = base::env::current_environment();
  const auto ran = base::process::run(command, {.timeout = kToolLimit});
  if (!ran || !ran->status.success()) return std::nullopt;
  auto value = base::json::parse(ran->out);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> bundle_identifier(const Settings& settings, const fs::path& bundle) {
  const auto info = read_property_list(settings, bundle / "Contents" / "Info.plist");
  if (!info) return std::nullopt;
  return text_member(*info, "CFBundleIdentifier");
}

std::optional<Chrome> load(const Settings& settings, std::string_view device_type) {
  // The part after the last dot names the bundle: an identifier ending in ".iPhone-16-Pro" gives
  // "iPhone-16-Pro". Without a dot the whole text is used.
  const auto dot = device_type.rfind('.');
  const auto tail = plain_name(std::string(dot == std::string_view::npos ? device_type : device_type.substr(dot + 1)));
  if (!tail) return std::nullopt;
  const auto bundle = device_type_bundle(settings, device_type, *tail);
  if (!bundle) return std::nullopt;
  const auto device_resources = *bundle / "Contents" / "Resources";
  const auto profile = read_property_list(settings, device_resources / "profile.plist");
  if (!profile) return std::nullopt;
  auto chrome_name = text_member(*profile, "chromeIdentifier");
  if (!chrome_name) return std::nullopt;
  // An identifier without the prefix is kept whole and must pass the character test as it stands.
  if (chrome_name->starts_with(kChromePrefix)) chrome_name->erase(0, kChromePrefix.size());
  if (!std::ranges::all_of(*chrome_name, chrome_character)) return std::nullopt;

  const auto chrome_resources = settings.chromes / (*chrome_name + ".devicechrome") / "Contents" / "Resources";
  const auto spec_text = read_text(chrome_resources / "chrome.json");
  if (!spec_text) return std::nullopt;
  const auto spec = read_device_frame(*spec_text);
  if (!spec) return std::nullopt;
  const auto composite_name = plain_name(spec->images.composite);
  if (!composite_name) return std::nullopt;
  const auto composite_pdf = chrome_resources / (*composite_name + ".pdf");
  const auto composite = measured(composite_pdf);
  if (!composite) return std::nullopt;

  // The mask is optional: without a usable name or size both the picture and its influence on the
  // layout are left out, and the screen keeps the size the borders give.
  std::optional<fs::path> mask_pdf;
  std::optional<Size> mask;
  if (const auto mask_name = plain_name(text_member(*profile, "framebufferMask"))) {
    mask_pdf = device_resources / (*mask_name + ".pdf");
    mask = measured(*mask_pdf);
  }
  Chrome built;
  // The layout must come before the mask is rendered, since the mask is drawn at the screen size
  // computed here.
  built.layout = layout(*spec, mask, composite->first, composite->second);
  auto composite_png = render_png(settings, composite_pdf, composite->first, composite->second);
  if (!composite_png) return std::nullopt;
  built.composite = std::move(*composite_png);
  // mask_pdf is set whenever mask is. A rendering that fails leaves the mask empty, but the layout
  // still uses its measured size.
  if (mask) built.mask = render_png(settings, *mask_pdf, built.layout.screen.width, built.layout.screen.height);
  for (const auto& input : spec->inputs)
    if (auto made = button(settings, chrome_resources, input, *spec, *composite)) built.buttons.push_back(std::move(*made));
  return built;
}

}  // namespace relay::simulator
