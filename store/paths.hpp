#pragma once
// Where the coding service keeps its files: the support folder, the folder of the product's former
// name (whose files are copied over once) and the Pi agent's session folder; and where `pi` is.
#include <expected>
#include <filesystem>
#include <string_view>

#include "store/error.hpp"

namespace store {

struct SupportPaths {
  std::filesystem::path support;   // ~/Library/Application Support/pelorin sh
  std::filesystem::path legacy;    // ~/Library/Application Support/Quenby
  std::filesystem::path sessions;  // $PI_CODING_AGENT_SESSION_DIR, else ~/.pi/agent/sessions

  static SupportPaths for_home(const std::filesystem::path& home);
  // From HOME; fails with NoHomeDirectory when it is unset, empty or not an absolute path.
  static std::expected<SupportPaths, StoreError> discover();

  // The support folder, window-references/ and thread-documents/, each owner-only.
  std::expected<void, StoreError> ensure_tree() const;
  // Copies config.json, chat-state.json and group.json from the former folder when they are missing
  // here; the former folder is left as it is.
  std::expected<void, StoreError> migrate_legacy() const;
};

namespace paths {

// The configured path when something other than a folder is there, else the first `pi` on PATH (its
// absolute entries only), in ~/.local/bin, ~/.bun/bin (when HOME is an absolute path), /opt/homebrew/bin
// or /usr/local/bin, else the bare name "pi".
std::filesystem::path resolve_pi_path(std::string_view configured);

}  // namespace paths
}  // namespace store
