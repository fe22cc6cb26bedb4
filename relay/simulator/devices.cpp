/*
 * Binds the simulator tool's JSON keys to the fields of Entry and Listing, which read_listing then
 * has core::read fill from the text. An entry must have udid, name and state; the other members
 * fall back to a default. The specialisations must come before read_listing, whose from_text call
 * needs them.
 */
#include "relay/simulator/devices.hpp"

#include <tuple>

#include "core/read.hpp"

namespace core::read {

using relay::simulator::Entry;
using relay::simulator::Listing;

template <>
struct RecordTraits<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto members =
      std::tuple{required("udid", &Entry::udid), required("name", &Entry::name), required("state", &Entry::state),
                 defaulted("deviceTypeIdentifier", &Entry::device_type_identifier),
                 defaulted("isAvailable", &Entry::is_available)};
};
template <>
struct RecordTraits<Listing> {
  static constexpr std::string_view name = "Listing";
  static constexpr auto members = std::tuple{defaulted("devices", &Listing::devices)};
};

}  // namespace core::read

namespace relay::simulator {

core::read::Result<Listing> read_listing(std::string_view text) { return core::read::from_text<Listing>(text); }

}  // namespace relay::simulator
