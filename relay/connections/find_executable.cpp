/*
 * Looks for a tool in fixed places first, then along a PATH-style list, and returns the first
 * regular file.
 */
#include "relay/connections/find_executable.hpp"

#include <system_error>

namespace relay::connections {

namespace {

bool regular_file(const std::filesystem::path& path) {
  // The error_code form reports an unreadable path as false instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     const std::vector<std::filesystem::path>& candidates,
                                                     std::string_view search_path) {
  for (const auto& candidate : candidates) {
    if (regular_file(candidate)) return candidate;
  }
  // A name with a slash is already a path, so it is not joined to folders.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (std::string_view rest = search_path;;) {
    const auto colon = rest.find(':');
    const auto segment = rest.substr(0, colon);
    // "/a::/b" tries /a/name, name, then /b/name.
    auto path = segment.empty() ? std::filesystem::path(name) : std::filesystem::path(segment) / name;
    if (regular_file(path)) return path;
    // Must come before the step below: npos + 1 wraps to 0 and the loop would never end.
    if (colon == std::string_view::npos) return std::nullopt;
    rest = rest.substr(colon + 1);
  }
}

}  // namespace relay::connections
