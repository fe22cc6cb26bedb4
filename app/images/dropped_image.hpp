#pragma once
// One image file read for the page: its name, its bytes as standard Base64 and its type. Files above the
// per-file limit are refused by their size before anything is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace app::images {

inline constexpr std::uint64_t kFileLimit = 12 * 1024 * 1024;  // 12,582,912 bytes: "12 MB"

struct DroppedImage {
  std::string name;
  std::string data;  // standard Base64 with "=" padding
  std::string mime_type;

  // The decoded size, from the Base64 text alone.
  std::uint64_t size() const;
  bool operator==(const DroppedImage&) const = default;
};

// Members name, data, mimeType in that order.
nlohmann::ordered_json to_json(const DroppedImage& image);

// The path's last component as text (invalid UTF-8 replaced by U+FFFD); nothing when it is the root,
// "." or "..". Trailing "/" and "." components do not count, as for any path.
std::optional<std::string> file_name(std::string_view path);

// A regular file (links followed) of at most kFileLimit bytes, readable, sniffed as an image, whose path
// has a name; nothing otherwise.
std::optional<DroppedImage> read_image(std::string_view path);

}  // namespace app::images
