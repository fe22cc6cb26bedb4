/*
 * Serves files out of a compressed table. A relative path gets its leading slash in get, find
 * narrows it to at most one entry, and decode inflates that entry into a new string. Nothing is
 * kept between calls, so each get decompresses again.
 */
#include "app/assets/asset_table.hpp"

#include <brotli/decode.h>

#include "app/assets/perfect_hash.hpp"
#include "base/text/concat.hpp"
#include "relay/assets/content_type.hpp"

namespace app::assets {

const Asset* AssetTable::find(std::string_view path) const {
  const auto candidate = perfect_hash_candidate(displacements_, slots_, path);
  if (!candidate || *candidate >= assets_.size()) return nullptr;
  const Asset& asset = assets_[*candidate];
  // The hash also yields a candidate for a path that is not in the table, so only this comparison
  // tells a hit from a miss.
  return asset.path == path ? &asset : nullptr;
}

std::expected<std::string, std::string> AssetTable::decode(const Asset& asset) {
  std::string bytes(asset.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes produced. A longer file fails to
  // decode, a shorter one fails the length check.
  std::size_t written = bytes.size();
  const auto outcome = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                                               reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (outcome != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected("the asset " + std::string(asset.path) + " is damaged");
  if (written != asset.size) return std::unexpected("the asset " + std::string(asset.path) + " has the wrong length");
  return bytes;
}

std::optional<relay::assets::AssetFile> AssetTable::get(std::string_view path) const {
  const Asset* asset = find(base::text::concat({"/", path}));
  if (asset == nullptr) return std::nullopt;
  auto bytes = decode(*asset);
  if (!bytes) return std::nullopt;
  return relay::assets::AssetFile{std::move(*bytes), std::string(relay::assets::content_type_for(path))};
}

}  // namespace app::assets
