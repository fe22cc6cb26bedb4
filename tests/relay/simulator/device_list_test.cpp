// The simulator panel's device list from the tool's listing: which entries are shown, their order,
// the runtime labels and versions, the bootable devices and the udid an agent last named.
#include "relay/simulator/device_list.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace relay::simulator {
namespace {

// Both are in upper case, the form in which results are returned; several inputs below spell the
// second one in lower case to test the conversion.
constexpr const char* kA = "A1B2C3D4-0000-4000-8000-000000000001";
constexpr const char* kB = "B2C3D4E5-0000-4000-8000-000000000002";

// Joins name and runtime so that one comparison checks both the selection and the order, and
// devices that share a name can be told apart.
std::vector<std::string> names(const std::vector<Device>& devices) {
  std::vector<std::string> shown;
  for (const auto& device : devices) shown.push_back(device.name + " (" + device.runtime + ")");
  return shown;
}

// Takes the name first, while Device itself starts with the udid. All are strings, so a swapped
// pair would still compile.
Device device(std::string name, std::string runtime, std::string state, std::string udid) {
  return {std::move(udid), std::move(name), std::move(runtime), std::move(state), ""};
}

// A missing isAvailable counts as available; only the entry with false is dropped for it. The
// other dropped entries have a udid one digit short, an underscore in place of a dash, or a "G",
// which is not a hex digit.
TEST(SimulatorDeviceList, ShowsAvailableDevicesWithAUuidRunningOnesFirst) {
  const auto devices = parse_devices(R"( {"devices": {
    "com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
      {"udid": "b2c3d4e5-0000-4000-8000-000000000002", "name": "iPhone 16", "state": "Shutdown",
       "deviceTypeIdentifier": "t.iPhone-16"},
      {"udid": "A1B2C3D4-0000-4000-8000-000000000001", "name": "iPhone 16", "state": "Booted", "isAvailable": true},
      {"udid": "C3D4E5F6-0000-4000-8000-000000000003", "name": "Gone", "state": "Booted", "isAvailable": false},
      {"udid": "C3D4E5F6-0000-4000-8000-00000000000", "name": "Short", "state": "Booted"},
      {"udid": "C3D4E5F6_0000-4000-8000-000000000003", "name": "Underscore", "state": "Booted"},
      {"udid": "G3D4E5F6-0000-4000-8000-000000000003", "name": "Not hex", "state": "Booted"}],
    "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
      {"udid": "D4E5F6A7-0000-4000-8000-000000000004", "name": "iPhone 16", "state": "Shutdown"}],
    "custom": [
      {"udid": "E5F6A7B8-0000-4000-8000-000000000005", "name": "Apple TV", "state": "Shutdown"}]
  }, "extra": 1} )");
  // The booted device leads although its listing entry comes second. The rest follow by name, and
  // of the two remaining iPhones iOS 17.5 precedes 18.2, the reverse of the listing.
  EXPECT_EQ(names(devices), (std::vector<std::string>{"iPhone 16 (iOS 18.2)", "Apple TV (custom)",
                                                      "iPhone 16 (iOS 17.5)", "iPhone 16 (iOS 18.2)"}));
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].udid, kA);
  EXPECT_EQ(devices[3].udid, kB) << "upper-cased";
  EXPECT_EQ(devices[3].device_type, "t.iPhone-16");
  // This device had no deviceTypeIdentifier, and the output has no key for it.
  EXPECT_EQ(Device::serialize_list({devices[0]}).dump(),
            std::string(R"([{"name":"iPhone 16","runtime":"iOS 18.2","state":"Booted","udid":")") + kA + "\"}]");
}

TEST(SimulatorDeviceList, AnyFaultInTheListingListsNothing) {
  // A valid entry that is placed beside some of the faults, so that an empty result shows the
  // fault discarding good devices too.
  const std::string good = R"({"udid":"A1B2C3D4-0000-4000-8000-000000000001","name":"n","state":"Booted"})";
  for (const auto& text : std::vector<std::string>{
           "", "not json", R"({"devices":{"r":[)" + good + "]}} x",
           R"({"devices":{"r":[{"udid":"A1B2C3D4-0000-4000-8000-000000000001","udid":"B","name":"n","state":"s"}]}})",
           R"({"devices":{"r":[{"udid":"A1B2C3D4-0000-4000-8000-000000000001","name":"n"}]}})",
           R"({"devices":{"r":[{"udid":7,"name":"n","state":"s"}]}})",
           R"({"devices":{"r":[)" + good + R"(,{"name":"n","state":"s"}]}})", R"({"devices":[]})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_devices(text).empty());
  }
  // The control case: the same entry without a fault is listed, so the empty results above do not
  // come from the entry.
  EXPECT_EQ(parse_devices(R"({"devices":{"r":[)" + good + "]}}").size(), 1u);
}

TEST(SimulatorDeviceList, RuntimeLabelsAndVersions) {
  // The label is the text after the last dot, with its first dash turned into a space and later
  // ones into dots: "watchOS-11-0-1" becomes "watchOS 11.0.1". Nothing after the last dot gives an
  // empty label.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "iOS 18.2"},
      {"com.apple.CoreSimulator.SimRuntime.watchOS-11-0-1", "watchOS 11.0.1"},
      {"com.apple.CoreSimulator.SimRuntime.xrOS", "xrOS"},
      {"iOS-18", "iOS 18"},
      {"plain", "plain"},
      {"a.b.", ""},
      {"x.-1", " 1"}};
  for (const auto& [identifier, label] : labels) EXPECT_EQ(runtime_label(identifier), label) << identifier;

  // A part that is not a number becomes 0 and keeps its place, so "1.x.3" gives 1, 0, 3. A label
  // without a version gives a single 0. 4294967295 is the largest value that fits in 32 bits; one
  // more counts as unreadable and gives 0, while a leading plus is accepted.
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> versions = {
      {"iOS 18.2", {18, 2}}, {"iOS 18", {18}},        {"iOS +7.1", {7, 1}},     {"iOS", {0}},
      {"iOS 18.", {18, 0}},  {"iOS 1.x.3", {1, 0, 3}}, {"iOS 4294967296", {0}}, {"iOS 4294967295", {4294967295u}},
      {"a b 9", {9}},        {"", {0}},                {"iOS -1", {0}}};
  for (const auto& [label, numbers] : versions) EXPECT_EQ(runtime_version(label), numbers) << label;
}

TEST(SimulatorDeviceList, BootableAreShutDownIosDevicesNotShownNewestFirst) {
  const std::vector<Device> all = {
      device("Booted", "iOS 18.2", "Booted", "1"),     device("Zed", "iOS 17.5", "Shutdown", "2"),
      device("Watch", "watchOS 11.0", "Shutdown", "3"), device("Beta", "iOS 18", "Shutdown", "4"),
      device("Alpha", "iOS 18.0", "Shutdown", "5"),    device("Agent's", "iOS 18.1", "Shutdown", "6"),
      device("Nameless", "iOS", "Shutdown", "7"),      device("Next", "iOS 18.1", "Shutdown", "8"),
      device("lower", "ios 19", "Shutdown", "9")};
  // The second entry is "Agent's", a shut-down iOS device that would otherwise qualify, so only
  // its being shown keeps it out.
  const std::vector<Device> shown = {all[0], all[5]};
  // "Nameless" has no version, which reads as 0, so it sorts last. "lower" is missing despite its
  // 19, because "ios" does not match "iOS".
  EXPECT_EQ(names(bootable(all, shown)),
            (std::vector<std::string>{"Next (iOS 18.1)", "Alpha (iOS 18.0)", "Beta (iOS 18)", "Zed (iOS 17.5)",
                                      "Nameless (iOS)"}));
}

TEST(SimulatorDeviceList, TheLastKnownUdidNotGluedToLettersOrDigitsWins) {
  const std::set<std::string> known = {kA, kB};
  const std::string a = kA;
  const std::string lower_b = "b2c3d4e5-0000-4000-8000-000000000002";
  const std::string unknown = "FFFFFFFF-0000-4000-8000-000000000009";
  // A letter or digit touching either end rules a match out, but an underscore or dash does not.
  // With "9" before the second udid, the earlier one wins; with the two joined directly, each
  // spoils the other and nothing is found. An unknown udid is passed over even when it comes last.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"booted " + a + " then " + lower_b + ".", kB},
      {a + " and later " + unknown, kA},
      {a + "x", std::nullopt},
      {"x" + a, std::nullopt},
      {"_" + a + "-", kA},
      {"\"udid\":\"" + a + "\"," + "9" + lower_b, kA},
      {a.substr(0, 35), std::nullopt},
      {a + lower_b, std::nullopt},
      {a + "-" + lower_b, kB}};
  for (const auto& [text, udid] : cases) EXPECT_EQ(last_known_udid(text, known), udid) << text;
}

}  // namespace
}  // namespace relay::simulator
