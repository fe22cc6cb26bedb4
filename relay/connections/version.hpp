#pragma once
// Version texts of tools: the version word of a tool's version line, and the comparison that decides
// whether a published version is newer than the installed one.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace relay::connections {

struct ParsedVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string> pre_release;
};

// The first white-space-separated word that starts with an ASCII digit, else the whole text, without
// its leading "v"s: "pi 0.9.2" gives "0.9.2".
std::string version_of(std::string_view line);

// "[v…]MAJOR.MINOR.PATCH[-pre-release][+build]", each number ASCII digits that fit 64 bits.
std::optional<ParsedVersion> parse_version(std::string_view text);

// Both parse and the candidate is higher; a release is above its own pre-releases, and pre-releases
// of one version compare as bytes (so rc.10 is below rc.9).
bool is_newer(std::string_view candidate, std::string_view current);

// The "version" member of an object, trimmed, when it parses; its leading "v" stays.
std::optional<std::string> latest_version_of(const nlohmann::json& answer);

}  // namespace relay::connections
