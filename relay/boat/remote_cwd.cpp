/*
 * Tidies a folder name into an absolute path, or refuses it: " /srv/app// " becomes "/srv/app".
 */
#include "relay/boat/remote_cwd.hpp"

#include "base/text/control.hpp"
#include "base/text/white_space.hpp"

namespace relay::boat {

std::optional<std::string> normalize_remote_cwd(std::optional<std::string_view> text) {
  std::string_view folder = text ? base::text::trim_white_space(*text) : std::string_view();
  if (folder.empty()) folder = kDefaultRemoteCwd;
  // The length is tested before trailing slashes go, so they count towards the 1,024 bytes.
  if (!folder.starts_with('/') || folder.size() > 1024 || base::text::has_control_character(folder)) return std::nullopt;
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  return std::string(folder);
}

}  // namespace relay::boat
