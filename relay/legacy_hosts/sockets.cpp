/*
 * Walks one folder, keeps the paths whose names pass the test and returns them sorted. Opening
 * takes an error code, so a missing folder gives an empty list.
 */
#include "relay/legacy_hosts/sockets.hpp"

#include <algorithm>
#include <system_error>

namespace relay::legacy_hosts {

bool is_socket_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "sock";
}

std::optional<std::filesystem::path> scan_sockets(const std::filesystem::directory_entry& entry) {
  if (!is_socket_name(entry.path().filename().native())) return std::nullopt;
  return entry.path();
}

std::vector<std::filesystem::path> sockets(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return found;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    if (auto path = scan_sockets(*entries)) found.push_back(std::move(*path));
  }
  // Directory order is arbitrary; once sorted, of two hosts naming one chat the later path is
  // registered last and answers lookups.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace relay::legacy_hosts
