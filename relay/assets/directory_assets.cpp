/*
 * Serves files below one root folder, vetting the request path before it touches the disk.
 */
#include "relay/assets/directory_assets.hpp"

#include <string>

#include "base/fs/read_file.hpp"
#include "relay/assets/content_type.hpp"

namespace relay::assets {

namespace {

bool plain_relative(const std::filesystem::path& path) {
  // A rooted path must be refused, because joining it with "/" would replace the root folder.
  if (path.empty() || path.has_root_path()) return false;
  // A trailing slash, as in "img/", shows up as an empty last component.
  for (const auto& component : path)
    if (component == "." || component == ".." || component.empty()) return false;
  return true;
}

}  // namespace

std::optional<AssetFile> DirectoryAssets::get(std::string_view path) const {
  // "//app.js" becomes "app.js"; "/" alone becomes empty and is refused.
  const auto first = path.find_first_not_of('/');
  const std::filesystem::path relative(first == std::string_view::npos ? std::string_view{} : path.substr(first));
  if (!plain_relative(relative)) return std::nullopt;
  auto bytes = base::fs::read_file(root_ / relative);
  if (!bytes) return std::nullopt;
  return AssetFile{std::move(*bytes), std::string(content_type_for(path))};
}

}  // namespace relay::assets
