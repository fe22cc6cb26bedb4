#pragma once
// How the agent daemon is launched and reached: plain settings, copied freely.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pi/agentd/spawn_secret.hpp"
#include "pi/agentd/timings.hpp"

namespace pi::agentd {

struct AgentdConfig {
  std::filesystem::path support_dir;  // the daemon's socket and its logs/ live here
  std::filesystem::path script;       // the daemon's entry script; its bytes give the build identity
  std::string app_version;
  std::string relay_url;              // "http://127.0.0.1:{port}"
  std::optional<std::filesystem::path> node;  // the Node executable; searched for when absent
  SpawnSecret spawn_secret;
  Timings timings;

  // SHA-256 of the script as 64 lowercase hex characters; none when it cannot be read. Read anew each
  // time, so a replaced script shows at once.
  std::optional<std::string> build() const;
  // "agentd-{12 hex of the build}.sock" (or "agentd.sock") in the support folder, or in the short
  // socket folder when that path would be longer than 100 bytes.
  std::filesystem::path socket() const;
};

// {temp}/pelorin-sh-{effective uid}/{8 hex of SHA-256 of the support folder path}. This program never
// creates it; the daemon does.
std::filesystem::path short_socket_dir(const std::filesystem::path& support_dir);

// The sockets of daemons of other builds and installations, sorted, without this build's own.
std::vector<std::filesystem::path> sibling_sockets(const AgentdConfig& config);

}  // namespace pi::agentd
