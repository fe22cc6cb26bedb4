#pragma once
// A VM's SSH client set-up: its configuration block, and the private folder of shared connections.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace relay::boat {

struct SshConfigInput {
  std::string_view alias;
  std::string_view host;
  std::uint16_t port = 0;
  std::string_view user;
  const std::filesystem::path& identity;
  const std::filesystem::path& known_hosts;
  const std::filesystem::path& control_folder;
};

// The "Host" block of 17 lines: the host key is checked against the known-hosts file under the alias,
// logins never prompt, and connections to one VM are shared.
std::string render_ssh_config(const SshConfigInput& input);

// <base>/pelorin-ssh-<uid>, made owner-only; an existing one must be a folder (not a link) of that
// user, and loses any group or other permission.
std::expected<std::filesystem::path, std::string> control_directory(const std::filesystem::path& base, uid_t uid);

}  // namespace relay::boat
