/*
 * Writes the ssh client's configuration block for one VM and prepares the folder its ControlPath
 * points into. Rendering only fills in text. The folder work touches the disk in a fixed order:
 * create, open, check the opened folder, then tighten its mode through that same descriptor.
 */
#include "relay/boat/ssh_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fs/unique_fd.hpp"
#include "base/os_error.hpp"

namespace relay::boat {

std::string render_ssh_config(const SshConfigInput& input) {
  // Values go in unescaped, so a quote or line break in one would change the block; callers must
  // pass checked text. The alias names both the block and the known-hosts entry, so the entry
  // still matches when the address changes. ssh itself expands %C.
  return fmt::format(
      "Host {alias}\n"
      "  HostName {host}\n"
      "  Port {port}\n"
      "  User {user}\n"
      "  IdentityFile \"{identity}\"\n"
      "  IdentitiesOnly yes\n"
      "  HostKeyAlias {alias}\n"
      "  UserKnownHostsFile \"{known_hosts}\"\n"
      "  StrictHostKeyChecking yes\n"
      "  ControlMaster auto\n"
      "  ControlPath \"{control}/%C\"\n"
      "  ControlPersist 10m\n"
      "  ServerAliveInterval 15\n"
      "  ServerAliveCountMax 3\n"
      "  ConnectTimeout 20\n"
      "  BatchMode yes\n"
      "  LogLevel ERROR\n",
      fmt::arg("alias", input.alias), fmt::arg("host", input.host), fmt::arg("port", input.port),
      fmt::arg("user", input.user), fmt::arg("identity", input.identity.string()),
      fmt::arg("known_hosts", input.known_hosts.string()), fmt::arg("control", input.control_folder.string()));
}

std::expected<std::filesystem::path, std::string> control_directory(const std::filesystem::path& base, uid_t uid) {
  const auto folder = base / fmt::format("pelorin-ssh-{}", uid);
  // EEXIST is no failure, as later calls reuse the folder; the checks below decide whether it will
  // do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("create SSH control directory {}: {}", folder.string(), base::last_os_error_text()));
  }
  const auto not_owned = folder.string() + " is not a directory owned by this user; remove it and try again";
  // Opened without following a link, so what is checked is what gets secured.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or a plain file at the path ends up here.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(not_owned);
    return std::unexpected("read SSH control directory: " + base::last_os_error_text());
  }
  const base::fs::UniqueFd opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected("read SSH control directory: " + base::last_os_error_text());
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid) return std::unexpected(not_owned);
  // 077 picks the group and other bits: 0755 leaves 055 and becomes 0700, while 0700 needs no
  // change.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    return std::unexpected("secure SSH control directory: " + base::last_os_error_text());
  }
  return folder;
}

}  // namespace relay::boat
