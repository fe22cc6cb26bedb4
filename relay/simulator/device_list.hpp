#pragma once
// The simulators the panel shows, made from the simulator tool's listing: available devices with a
// UUID for a udid, upper-cased, the running ones first. Also the order in which shut-down devices are
// offered for booting, and the udid an agent last named in its chat.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace relay::simulator {

struct Device {
  std::string udid;  // 36 characters, upper case
  std::string name;
  std::string runtime;      // the runtime's label, "iOS 18.2"
  std::string state;        // as the tool reports it; only "Booted" means anything here
  std::string device_type;  // the tool's device-type identifier; never shown

  bool booted() const { return state == "Booted"; }
  // [{"name", "runtime", "state", "udid"}, …]
  static nlohmann::json serialize_list(const std::vector<Device>& devices);
};

// The ASCII letters of a udid in upper case, the form in which devices are listed.
std::string upper_case_udid(std::string_view udid);

// 8-4-4-4-12 hexadecimal digits of either case.
bool uuid_shaped(std::string_view text);

// Unreadable text gives no devices at all. Booted devices first, then by name and runtime label.
std::vector<Device> parse_devices(std::string_view text);

// "com.apple.CoreSimulator.SimRuntime.iOS-18-2" is "iOS 18.2"; a last part without "-" stands as it is.
std::string runtime_label(std::string_view identifier);

// The numbers of the label's last word, "iOS 18.2" is {18, 2}; a part that is no number counts as 0.
std::vector<std::uint32_t> runtime_version(std::string_view label);

// The shut-down iOS devices not already shown, newest runtime first, then by name.
std::vector<Device> bootable(const std::vector<Device>& all, const std::vector<Device>& shown);

// The last UUID in `text` (not glued to letters or digits) that, upper-cased, is one of `known`.
std::optional<std::string> last_known_udid(std::string_view text, const std::set<std::string>& known);

}  // namespace relay::simulator
