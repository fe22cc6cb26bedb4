#pragma once
// The update manifest, a JSON object at the manifest address:
//
//   {"version": "0.8.58",                 Semantic Versioning; offered when newer than the running one
//    "notes": "Faster start-up.",         optional, text or null
//    "url": "https://…/pelorin-0.8.58",   the package: the new executable itself, as one file
//    "signature": "<Base64>"}             the package's minisign signature file, as standard Base64
//
// Other members are ignored. The signature's trusted comment must name the version as one of its
// fields, "version:0.8.58" (fields are separated by tabs or blanks), so that an older signed package
// cannot be offered again under a newer number.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace app::updates {

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

std::expected<Manifest, std::string> read_manifest(std::string_view text);

// Whether the trusted comment has the field "version:<version>".
bool names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace app::updates
