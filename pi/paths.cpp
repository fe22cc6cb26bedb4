/*
 * Builds the search path and environment for child processes, and makes UUIDs. The path puts fixed
 * folders ahead of the inherited ones, so a program found in both places runs from the fixed
 * folder. child_environment uses child_search_path, which feeds this process's home and PATH into
 * child_path.
 */
#include "pi/paths.hpp"

#include <vector>
#include <cstdlib>
#include <system_error>

#include "base/crypto/random_uuid.hpp"
#include "base/env/environment.hpp"
#include "base/env/home.hpp"
#include "base/env/search_path.hpp"
#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "base/text/uuid.hpp"

namespace pi::paths {

namespace {

const char* const kSearchFolders[] = {
    "{home}/.local/bin", "{home}/.bun/bin", "{home}/go/bin", "/opt/homebrew/bin", "/usr/local/bin",
    "/usr/bin",          "/bin",            "/usr/sbin",     "/sbin",
};

// An unset PATH and one that is not valid UTF-8 both count as empty, leaving the children with the
// fixed folders.
std::string inherited_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr || !base::text::is_valid_utf8(path)) return {};
  return path;
}

// The log is flushed before the abort, as abort runs no destructors and a buffered message could
// be lost.
[[noreturn]] void no_entropy(const std::error_code& error) {
  const std::string message = "could not retrieve random bytes for uuid: " + error.message();
  const auto log = base::log::get("pi");
  log->critical("{}", message);
  log->flush();
  std::abort();
}

}  // namespace

std::string child_path(const std::optional<std::filesystem::path>& home, std::string_view inherited) {
  std::string joined;
  const auto add = [&](std::string entry) { joined += (joined.empty() ? "" : ":") + entry; };
  for (const char* folder : kSearchFolders) {
    std::string entry = folder;
    if (const auto at = entry.find("{home}"); at != std::string::npos) {
      // Without a home the three placeholder entries are skipped, so the result starts with
      // /opt/homebrew/bin. With /Users/a the first entry becomes /Users/a/.local/bin; the 6 is the
      // length of "{home}".
      if (!home) continue;
      entry.replace(at, 6, base::text::decode_utf8_lossy(home->native()));
    }
    add(std::move(entry));
  }
  for (const auto& folder : base::env::search_folders(inherited)) add(folder.native());
  return joined;
}

std::string child_search_path() { return child_path(base::env::home_directory(), inherited_path()); }

base::env::Environment child_environment() {
  base::env::Environment environment = base::env::current_environment();
  // Erasing before appending leaves exactly one PATH, even if the inherited list held several.
  std::erase_if(environment, [](const auto& variable) { return variable.first == "PATH"; });
  environment.emplace_back("PATH", child_search_path());
  return environment;
}

std::string new_uuid() {
  const auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) no_entropy(uuid.error());
  return base::text::write_uuid(*uuid);
}

}  // namespace pi::paths
