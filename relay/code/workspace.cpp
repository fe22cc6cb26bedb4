/*
 * Turns folder names into canonical absolute paths and decides whether a launch folder lies inside
 * a principal's roots. A launch folder is resolved first and compared afterwards, so a link or a
 * ".." is judged by where it really leads. Comparison works on whole path components and does not
 * touch the file system.
 */
#include "relay/code/workspace.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/os_error.hpp"
#include "base/text/utf8.hpp"
#include "relay/code/errors.hpp"

namespace relay::code {

namespace {

// A NUL byte would cut the path short where the system reads it, so such a path resolves to nothing.
std::expected<std::filesystem::path, ApiError> resolve(std::string_view folder) {
  if (folder.find('\0') != std::string_view::npos) return std::unexpected(workspace_unavailable(base::os_error_text(EINVAL)));
  std::error_code error;
  auto resolved = std::filesystem::canonical(std::filesystem::path(folder), error);
  if (error) return std::unexpected(workspace_unavailable(base::os_error_text(error)));
  return resolved;
}

// Empty pieces are dropped: "/srv//app/" gives "srv" and "app", as does "/srv/app". The views
// point into the given path, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && components(a) == components(b);
}

// With the root "/srv/app", "/srv/app/x" is inside and "/srv/apple" is not. The root "/" has no
// components, so every absolute folder is inside it.
bool inside_root(std::string_view folder, std::string_view root) {
  if (folder.starts_with('/') != root.starts_with('/')) return false;
  const auto folder_parts = components(folder);
  const auto root_parts = components(root);
  // The size test must come first, because std::equal reads as many folder components as the root
  // has.
  return root_parts.size() <= folder_parts.size() &&
         std::equal(root_parts.begin(), root_parts.end(), folder_parts.begin());
}

std::expected<std::string, ApiError> canonical(const Principal& principal, std::string_view folder) {
  auto resolved = resolve(folder);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  std::error_code error;
  // A failed query also gives false here, so it is reported in the same way.
  if (!std::filesystem::is_directory(*resolved, error)) return std::unexpected(workspace_unavailable("not a directory"));
  std::string text = resolved->string();
  for (const auto& root : principal.allowed_roots)
    if (inside_root(text, root)) return text;
  return std::unexpected(scope_denied("initial launch directory"));
}

std::expected<std::string, ApiError> next_canonical_root(std::string_view root) {
  auto resolved = resolve(root);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return base::text::decode_utf8_lossy(resolved->string());
}

std::expected<std::vector<std::string>, ApiError> canonical_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> resolved;
  for (const auto& root : roots) {
    auto one = next_canonical_root(root);
    // One bad root discards those already resolved, so the caller never gets a partial list.
    if (!one) return std::unexpected(std::move(one.error()));
    resolved.push_back(std::move(*one));
  }
  return resolved;
}

}  // namespace relay::code
