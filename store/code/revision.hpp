#pragma once
// Revisions are unsigned in receipts and signed 64-bit in SQLite: one that does not fit is refused
// rather than wrapped into a negative number.
#include <cstdint>
#include <limits>
#include <string>

#include "store/code/result.hpp"

namespace store::code {

inline Result<std::int64_t> stored_revision(std::uint64_t revision) {
  if (revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected("revision " + std::to_string(revision) + " does not fit a signed 64-bit integer");
  }
  return static_cast<std::int64_t>(revision);
}

}  // namespace store::code
