/*
 * Checks how read_listing turns JSON text into devices grouped by runtime identifier, or into an
 * error. One test reads a full listing and pins the defaults of fields an entry may lack. The
 * other passes malformed texts and expects an error for the whole text, not a partial listing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/simulator/devices.hpp"
#include "tests/support/base/nested_json.hpp"

using relay::simulator::read_listing;

TEST(SimulatorListing, ReadsRuntimesAndDevices) {
  const auto listing = read_listing(R"({
    "devices": {
      "com.apple.CoreSimulator.SimRuntime.iOS-18-0": [
        {"udid": "A", "name": "iPhone 16", "state": "Booted", "deviceTypeIdentifier": "t.iPhone-16",
         "isAvailable": true, "dataPath": "/x", "logPath": "/y"},
        {"udid": "B", "name": "iPad", "state": "Shutdown", "isAvailable": false},
        {"udid": "C", "name": "Old", "state": "Shutdown"}
      ],
      "com.apple.CoreSimulator.SimRuntime.iOS-17-0": []
    }
  })");
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  ASSERT_EQ(listing->devices.size(), 2u);
  // A runtime without devices keeps its key; at() would throw had it been dropped.
  EXPECT_TRUE(listing->devices.at("com.apple.CoreSimulator.SimRuntime.iOS-17-0").empty());
  const auto& devices = listing->devices.at("com.apple.CoreSimulator.SimRuntime.iOS-18-0");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].udid, "A");
  EXPECT_EQ(devices[0].name, "iPhone 16");
  EXPECT_EQ(devices[0].state, "Booted");
  EXPECT_EQ(devices[0].device_type_identifier, "t.iPhone-16");
  EXPECT_TRUE(devices[0].is_available);
  EXPECT_FALSE(devices[1].is_available);
  EXPECT_EQ(devices[1].device_type_identifier, "");
  // Device C gives no isAvailable and counts as available; it takes an explicit false, as B has,
  // to turn that off.
  EXPECT_TRUE(devices[2].is_available);

  // A missing devices key means an empty listing, while a null one is an error in the next test.
  const auto empty = read_listing("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->devices.empty());
}

TEST(SimulatorListing, OneBadEntryFailsTheWholeListing) {
  const std::vector<std::string> cases = {
      R"({"devices":{"r":[{"udid":"A","name":"n","state":"s"},{"name":"n","state":"s"}]}})",
      R"({"devices":{"r":[{"udid":"A","name":"n"}]}})",
      R"({"devices":{"r":[{"udid":"A","name":"n","state":"s","isAvailable":"yes"}]}})",
      R"({"devices":{"r":[{"udid":"A","udid":"B","name":"n","state":"s"}]}})",
      R"({"devices":{"r":{}}})",
      R"({"devices":null})",
      R"({"devices":{"r":)" + test_support::nested_arrays() + "}}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(read_listing(text).has_value());
  }
}
