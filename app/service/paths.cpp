/*
 * Works out the folders the service uses, from the environment or the defaults, and finds files
 * relative to the running executable. Failures to find the paths come back as text, while the two
 * helpers with plain results fall back to false or to the given path.
 */
#include "app/service/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "base/os_error.hpp"

namespace app::service {

std::expected<store::SupportPaths, std::string> paths() {
  const char* base_value = std::getenv(kSupportBaseVariable);
  // Only an unset variable selects the defaults; a set but empty one goes on to the check below
  // and is refused.
  if (base_value == nullptr) {
    auto discovered = store::SupportPaths::discover();
    if (!discovered) return std::unexpected(discovered.error().message());
    return *discovered;
  }
  const std::filesystem::path base(base_value);
  if (!base.is_absolute()) {
    return std::unexpected(std::string(kSupportBaseVariable) + " must be an absolute path");
  }
  // Consulted here only along with a base override; unset, the sessions go under that base.
  const char* session_root = std::getenv(kSessionRootVariable);
  return store::SupportPaths{
      .support = base / "pelorin sh",
      .legacy = base / "Quenby",
      .sessions = session_root != nullptr ? std::filesystem::path(session_root) : base / "sessions",
  };
}

namespace {

// A path's components compare one by one, a trailing separator counting as an empty last one.
std::filesystem::path without_trailing_separators(std::filesystem::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // "/a/b/" becomes "/a/b", while "/" stays, having no relative part left to shorten.
  return path;
}

}  // namespace

bool uses_installed_service(const store::SupportPaths& paths) {
  const auto defaults = store::SupportPaths::discover();
  // Without known defaults no folder can be shown to be the default one.
  if (!defaults) return false;
  return without_trailing_separators(defaults->support) == without_trailing_separators(paths.support);
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(base::os_error_text(error));
  return path;
}

std::filesystem::path resource_path(std::string_view relative) {
  const auto executable = current_executable();
  if (!executable || !executable->has_parent_path()) return std::filesystem::path(relative);
  // For "/opt/app/bin/tool" and "web" this gives "/opt/app/bin/../Resources/web", not normalised.
  // An absolute argument would replace everything before it.
  return executable->parent_path() / "../Resources" / relative;
}

}  // namespace app::service
