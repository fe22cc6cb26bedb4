#pragma once
// The web front end compressed into the executable: one entry per file, its absolute path ("/index.html",
// "/assets/app.js") and its bytes in Brotli, sorted by path and found by a perfect hash of the path. A
// file is decompressed only when it is served. The table is generated at build time from a folder (see
// app/assets/CMakeLists.txt); tables of other folders serve the tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "relay/assets/source.hpp"

namespace app::assets {

struct Asset {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // of the file itself
};

class AssetTable : public relay::assets::AssetSource {
 public:
  AssetTable(std::span<const Asset> assets, std::span<const std::uint32_t> displacements,
             std::span<const std::uint32_t> slots)
      : assets_(assets), displacements_(displacements), slots_(slots) {}

  std::span<const Asset> assets() const { return assets_; }
  // The entry whose path is exactly `path`.
  const Asset* find(std::string_view path) const;
  // The file's bytes, or why they could not be decompressed.
  static std::expected<std::string, std::string> decode(const Asset& asset);

  // The file for a path relative to the front end's folder ("index.html"), as the relay reads its
  // folder; a file that does not decompress is none.
  std::optional<relay::assets::AssetFile> get(std::string_view path) const override;

 private:
  std::span<const Asset> assets_;
  std::span<const std::uint32_t> displacements_;
  std::span<const std::uint32_t> slots_;
};

}  // namespace app::assets
