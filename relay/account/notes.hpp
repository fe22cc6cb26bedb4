#pragma once
// account.json: what this Mac remembers about its last account sync. Only notes, never a secret.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/read.hpp"

namespace relay::account {

inline constexpr std::string_view kNotesFile = "account.json";

struct Notes {
  std::string email;
  std::string last_sync;  // RFC 3339 UTC with nanoseconds
  std::string error;
  std::uint64_t machines = 0;  // the account's Macs at the last good sync, this Mac included
  std::map<std::string, std::int64_t> seen;  // machine id -> the `at` of the record last acted on
  bool operator==(const Notes&) const = default;
};

// Pretty JSON with two-space indentation; empty texts and an empty map are left out.
std::string notes_text(const Notes& notes);
// A missing, unreadable or malformed file gives empty notes.
Notes read_notes(const std::filesystem::path& path);
// Best effort: a failed write is logged and otherwise ignored.
void write_notes(const std::filesystem::path& path, const Notes& notes);

}  // namespace relay::account

namespace core::read {

template <>
struct RecordTraits<relay::account::Notes> {
  using R = relay::account::Notes;
  static constexpr std::string_view name = "Notes";
  static constexpr auto members = std::tuple{
      defaulted("email", &R::email), defaulted("lastSync", &R::last_sync), defaulted("error", &R::error),
      defaulted("machines", &R::machines), defaulted("seen", &R::seen),
  };
};

}  // namespace core::read
