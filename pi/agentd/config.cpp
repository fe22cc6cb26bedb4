#include "pi/agentd/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/crypto/sha256.hpp"
#include "base/fs/read_file.hpp"
#include "base/text/utf8.hpp"

namespace pi::agentd {

namespace {

constexpr std::size_t kLongestSocketPath = 100;

std::filesystem::path place_socket(const std::filesystem::path& support_dir, const std::string& name) {
  auto beside = support_dir / name;
  if (beside.native().size() <= kLongestSocketPath) return beside;
  return short_socket_dir(support_dir) / name;
}

}  // namespace

std::optional<std::string> AgentdConfig::build() const {
  const auto bytes = base::fs::read_file(script);
  if (!bytes) return std::nullopt;
  return base::crypto::sha256_hex(*bytes);
}

std::filesystem::path AgentdConfig::socket() const {
  const auto identity = build();
  return place_socket(support_dir, identity ? "agentd-" + identity->substr(0, 12) + ".sock" : "agentd.sock");
}

std::filesystem::path short_socket_dir(const std::filesystem::path& support_dir) {
  // The effective user, not the owner of the shared temporary folder: every user gets a folder of
  // their own, so no other local user can stand in for this user's daemon.
  std::error_code ignored;
  const auto temp = std::filesystem::temp_directory_path(ignored);
  return (temp.empty() ? std::filesystem::path("/tmp") : temp) / ("pelorin-sh-" + std::to_string(::geteuid())) /
         base::crypto::sha256_hex(support_dir.native()).substr(0, 8);
}

std::vector<std::filesystem::path> sibling_sockets(const AgentdConfig& config) {
  const auto own = config.socket();
  std::vector<std::filesystem::path> found;
  auto add = [&](const std::filesystem::path& path) {
    if (path != own && std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  };
  std::error_code error;
  // The fixed name of earlier builds, which put a long path straight into the per-user folder.
  auto former = config.support_dir / "agentd.sock";
  if (former.native().size() > kLongestSocketPath) former = short_socket_dir(config.support_dir).parent_path() / "agentd.sock";
  if (std::filesystem::exists(std::filesystem::status(former, error))) add(former);
  for (const auto& folder : {config.support_dir, short_socket_dir(config.support_dir)}) {
    std::filesystem::directory_iterator entries(folder, error);
    if (error) continue;
    for (const auto& entry : entries) {
      const std::string name = base::text::decode_utf8_lossy(entry.path().filename().native());
      if (name.starts_with("agentd") && name.ends_with(".sock")) add(folder / entry.path().filename());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace pi::agentd
