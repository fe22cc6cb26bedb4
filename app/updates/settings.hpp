#pragma once
// Where updates come from and what they must be signed with: both are settings of the build (CMake's
// PELORIN_UPDATE_MANIFEST_URL and PELORIN_UPDATE_PUBLIC_KEY), empty unless the build gives them; a build
// without them answers every check with kNoSource. The installed executable is the running one.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace app::updates {

inline constexpr std::string_view kNoSource = "this build has no update source";

struct Settings {
  std::string manifest_url{};  // the manifest's address, https://<host>/sh/latest.json in a release build
  // The minisign public key file (an untrusted-comment line, then the key line) as standard Base64.
  std::string public_key{};
  std::string current_version{};
  // The executable that an installation replaces; empty: the running one.
  std::filesystem::path executable{};
  std::chrono::milliseconds request_limit{60'000};  // per request, the package's download included
};

Settings build_settings();

}  // namespace app::updates
