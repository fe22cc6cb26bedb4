#include "relay/connections/find_executable.hpp"

#include <system_error>

#include "base/env/search_path.hpp"

namespace relay::connections {

namespace {

bool regular_file(const std::filesystem::path& path) {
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
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : base::env::search_folders(search_path)) {
    auto path = folder / name;
    if (regular_file(path)) return path;
  }
  return std::nullopt;
}

}  // namespace relay::connections
