#pragma once
// Where the relay's fallback route finds the files of the web front end.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace relay::assets {

struct AssetFile {
  std::string bytes;
  std::string content_type;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file for a request path, or none.
  virtual std::optional<AssetFile> get(std::string_view path) const = 0;
};

using SharedAssetSource = std::shared_ptr<const AssetSource>;

}  // namespace relay::assets
