/*
 * Turns the simulator tool's JSON into a sorted device list and works out answers from such lists.
 * parse_devices takes the text through read_listing, filters the entries and gives the survivors
 * an upper-case udid and a runtime label. bootable takes those labels apart again with
 * runtime_version, because versions have to be compared as numbers. last_known_udid applies the
 * same UUID test and upper-casing to free text, so its results match the udids listed here.
 */
#include "relay/simulator/device_list.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "relay/simulator/devices.hpp"

namespace relay::simulator {

namespace {

constexpr std::size_t kUuidLength = 36;

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// "+7", "18" and the like; anything else, and a number past 32 bits, is 0.
std::uint32_t version_part(std::string_view part) {
  // from_chars takes no plus sign, so one is removed; a second one makes the part 0.
  if (part.starts_with('+')) part.remove_prefix(1);
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
  // from_chars stops at the first character that is no digit: "18b" reads 18 but leaves end short,
  // and so counts as 0.
  if (part.empty() || error != std::errc() || end != part.data() + part.size()) return 0;
  return number;
}

}  // namespace

nlohmann::json Device::serialize_list(const std::vector<Device>& devices) {
  auto list = nlohmann::json::array();
  for (const auto& device : devices)
    list.push_back({{"name", device.name}, {"runtime", device.runtime}, {"state", device.state}, {"udid", device.udid}});
  return list;
}

std::string upper_case_udid(std::string_view udid) {
  std::string upper(udid);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool uuid_shaped(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 put the hyphens at 8, 13, 18 and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::vector<Device> parse_devices(std::string_view text) {
  const auto listing = read_listing(text);
  if (!listing) return {};
  std::vector<Device> devices;
  for (const auto& [runtime, entries] : listing->devices) {
    const auto label = runtime_label(runtime);
    for (const auto& entry : entries) {
      if (!entry.is_available || !uuid_shaped(entry.udid)) continue;
      devices.push_back({upper_case_udid(entry.udid), entry.name, label, entry.state, entry.device_type_identifier});
    }
  }
  // False sorts before true, so negating booted() puts running devices first. Labels compare as
  // text here, so for one name "iOS 18.2" comes before "iOS 9.3".
  std::ranges::stable_sort(devices, [](const Device& a, const Device& b) {
    return std::tuple(!a.booted(), std::string_view(a.name), std::string_view(a.runtime)) <
           std::tuple(!b.booted(), std::string_view(b.name), std::string_view(b.runtime));
  });
  return devices;
}

std::string runtime_label(std::string_view identifier) {
  const auto dot = identifier.rfind('.');
  const auto last = dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
  const auto hyphen = last.find('-');
  if (hyphen == std::string_view::npos) return std::string(last);
  // Only the first hyphen parts name from version: "iOS-18-2" splits into "iOS" and "18-2", which
  // becomes "18.2".
  std::string version(last.substr(hyphen + 1));
  std::ranges::replace(version, '-', '.');
  return std::string(last.substr(0, hyphen)) + " " + version;
}

std::vector<std::uint32_t> runtime_version(std::string_view label) {
  const auto space = label.rfind(' ');
  auto word = space == std::string_view::npos ? label : label.substr(space + 1);
  std::vector<std::uint32_t> numbers;
  for (;;) {
    const auto dot = word.find('.');
    // With no dot left, substr takes the whole rest. An empty label still gives one number, {0}.
    numbers.push_back(version_part(word.substr(0, dot)));
    if (dot == std::string_view::npos) return numbers;
    word.remove_prefix(dot + 1);
  }
}

std::vector<Device> bootable(const std::vector<Device>& all, const std::vector<Device>& shown) {
  std::vector<Device> offered;
  for (const auto& device : all) {
    const bool is_shown = std::ranges::any_of(shown, [&](const Device& other) { return other.udid == device.udid; });
    if (!device.booted() && device.runtime.starts_with("iOS") && !is_shown) offered.push_back(device);
  }
  // Lexicographic order of the number lists counts a list that the other begins with as the lower.
  std::ranges::stable_sort(offered, [](const Device& a, const Device& b) {
    const auto va = runtime_version(a.runtime);
    const auto vb = runtime_version(b.runtime);
    // {18, 10} beats {18, 9}, which compared as text would lose.
    if (va != vb) return va > vb;
    return a.name < b.name;
  });
  return offered;
}

std::optional<std::string> last_known_udid(std::string_view text, const std::set<std::string>& known) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at + kUuidLength <= text.size()) {
    const auto candidate = text.substr(at, kUuidLength);
    const bool free_before = at == 0 || !is_alphanumeric(text[at - 1]);
    const bool free_after = at + kUuidLength == text.size() || !is_alphanumeric(text[at + kUuidLength]);
    // A miss moves on by one character, since a UUID can begin at the very next one.
    if (!free_before || !free_after || !uuid_shaped(candidate)) {
      ++at;
      continue;
    }
    // A later match replaces an earlier one, while an unknown UUID leaves it standing.
    if (auto udid = upper_case_udid(candidate); known.contains(udid)) found = std::move(udid);
    at += kUuidLength;
  }
  return found;
}

}  // namespace relay::simulator
