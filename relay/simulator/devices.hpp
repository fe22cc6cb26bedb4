#pragma once
// The device list that the simulator tool prints as JSON ("simctl list devices -j"). Only the members
// below are read; everything else the tool prints is ignored.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/input.hpp"

namespace relay::simulator {

// One simulator device.
struct Entry {
  std::string udid;
  std::string name;
  std::string state;  // as the tool reports it; "Booted" is running
  std::string device_type_identifier;
  bool is_available = true;  // an entry that does not say counts as available
};

struct Listing {
  std::map<std::string, std::vector<Entry>> devices;  // by runtime identifier
};

// Any bad entry fails the whole listing.
core::read::Result<Listing> read_listing(std::string_view text);

}  // namespace relay::simulator
