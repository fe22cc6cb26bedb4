#pragma once
// The front end as files of one folder: each request reads its file afresh, so a replaced front end is
// served at once.
#include <filesystem>
#include <optional>
#include <string_view>

#include "relay/assets/source.hpp"

namespace relay::assets {

class DirectoryAssets : public AssetSource {
 public:
  explicit DirectoryAssets(std::filesystem::path root) : root_(std::move(root)) {}

  // Leading "/" are dropped; a path with a component that is not a plain name (".", "..") never
  // leaves the folder: it answers none, as does a file that cannot be read.
  std::optional<AssetFile> get(std::string_view path) const override;

 private:
  std::filesystem::path root_;
};

}  // namespace relay::assets
