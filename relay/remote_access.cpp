/*
 * Parses the stored LAN-access setting through a table that ties JSON keys to struct fields.
 */
#include "relay/remote_access.hpp"

#include <tuple>

#include "core/read.hpp"

// Must be declared before read_stored, whose from_text<Stored> call relies on it.
template <>
struct core::read::RecordTraits<relay::remote_access::Stored> {
  using Stored = relay::remote_access::Stored;
  static constexpr std::string_view name = "Stored";
  static constexpr auto members =
      std::tuple{defaulted("allowLan", &Stored::allow_lan), optional("keptFor", &Stored::kept_for)};
};

namespace relay::remote_access {

core::read::Result<Stored> read_stored(std::string_view bytes) { return core::read::from_text<Stored>(bytes); }

}  // namespace relay::remote_access
