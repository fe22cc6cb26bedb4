/*
 * Works out the application's folders, creates them, copies old files into the new place and finds
 * the pi program. ensure_tree and migrate_legacy both create the support folder first, so either
 * can run before the other.
 */
#include "store/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "base/fs/read_file.hpp"
#include "base/env/home.hpp"
#include "base/env/search_path.hpp"
#include "base/try.hpp"
#include "store/atomic.hpp"

namespace store {
namespace {

constexpr const char* kLegacyFiles[] = {"config.json", "chat-state.json", "group.json"};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Something that is not a folder is there (following symbolic links).
bool is_non_folder(const std::filesystem::path& path) {
  struct stat info {};
  // A path that cannot be inspected counts as not there, so a search simply goes on.
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

SupportPaths SupportPaths::for_home(const std::filesystem::path& home) {
  const auto application_support = home / "Library" / "Application Support";
  // An unset and an empty variable both lead to the default sessions folder.
  const std::string sessions = environment("PI_CODING_AGENT_SESSION_DIR");
  return {
      .support = application_support / "pelorin sh",
      .legacy = application_support / "Quenby",
      .sessions = sessions.empty() ? home / ".pi" / "agent" / "sessions" : std::filesystem::path(sessions),
  };
}

std::expected<SupportPaths, StoreError> SupportPaths::discover() {
  const auto home = base::env::home_directory();
  if (!home) return std::unexpected(StoreError::NoHomeDirectory{});
  return for_home(*home);
}

std::expected<void, StoreError> SupportPaths::ensure_tree() const {
  TRY(atomic::ensure_directory(support));
  TRY(atomic::ensure_directory(support / "window-references"));
  TRY(atomic::ensure_directory(support / "thread-documents"));
  return {};
}

std::expected<void, StoreError> SupportPaths::migrate_legacy() const {
  TRY(atomic::ensure_directory(support));
  for (const char* name : kLegacyFiles) {
    const auto target = support / name;
    struct stat info {};
    // Whatever is already in the new place wins, so running this again does not replace current
    // data with old.
    if (::stat(target.c_str(), &info) == 0) continue;
    // Only ENOENT is taken as a missing target; going on after another error could overwrite an
    // existing file.
    if (errno != ENOENT) return std::unexpected(StoreError::io("inspect", target, errno));
    const auto bytes = base::fs::read_file(legacy / name);
    if (!bytes) {
      if (bytes.error() == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(StoreError::io("read legacy", legacy / name, bytes.error()));
    }
    // The old file is only read and stays where it is. A failure here ends the loop, and the next
    // run skips the files already copied.
    TRY(atomic::write_in_place(target, *bytes, "migrate"));
  }
  return {};
}

namespace paths {

std::filesystem::path resolve_pi_path(std::string_view configured) {
  // A configured path that is missing or is a folder is passed over without an error.
  if (!configured.empty() && is_non_folder(std::filesystem::path(configured))) return std::filesystem::path(configured);
  std::vector<std::filesystem::path> candidates;
  // The order decides, as the first existing file wins: PATH comes before the folders under home,
  // and those before the fixed ones.
  for (const auto& folder : base::env::search_folders(environment("PATH"))) candidates.push_back(folder / "pi");
  if (const auto home = base::env::home_directory()) {
    candidates.push_back(*home / ".local" / "bin" / "pi");
    candidates.push_back(*home / ".bun" / "bin" / "pi");
  }
  candidates.emplace_back("/opt/homebrew/bin/pi");
  candidates.emplace_back("/usr/local/bin/pi");
  for (const auto& candidate : candidates) {
    if (is_non_folder(candidate)) return candidate;
  }
  return "pi";
}

}  // namespace paths
}  // namespace store
