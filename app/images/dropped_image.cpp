/*
 * Turns a path into an image ready for JSON, or into nothing at the first test that fails: the
 * file's kind and size from its metadata, then the bytes read, their sniffed type and the path's
 * name. The result holds the bytes only as Base64 text, so the decoded length is worked out from
 * that text.
 */
#include "app/images/dropped_image.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/images/sniff.hpp"
#include "base/fs/read_file.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace app::images {

std::uint64_t DroppedImage::size() const {
  std::uint64_t padding = 0;
  for (auto at = data.rbegin(); at != data.rend() && *at == '='; ++at) ++padding;
  // Four characters stand for three bytes, less one for each "=": "TQ==" gives 4 / 4 * 3 - 2 = 1,
  // and empty text gives 0.
  return data.size() / 4 * 3 - padding;
}

nlohmann::ordered_json to_json(const DroppedImage& image) {
  return {{"name", image.name}, {"data", image.data}, {"mimeType", image.mime_type}};
}

std::optional<std::string> file_name(std::string_view path) {
  for (;;) {
    while (path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/a/b/." is cut to "/a/b" and goes round again, giving "b". A lone "." has no slash to cut
    // at and ends as nothing below.
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return base::text::decode_utf8_lossy(last);
  }
}

std::optional<DroppedImage> read_image(std::string_view path) {
  const std::string file(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kFileLimit) return std::nullopt;
  // One byte over the limit: a file that grew since its size was read is refused, not read whole.
  auto bytes = base::fs::read_file_prefix(file, kFileLimit + 1);
  if (!bytes || bytes->size() > kFileLimit) return std::nullopt;
  const auto type = sniff(*bytes);
  if (!type) return std::nullopt;
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return DroppedImage{.name = std::move(*name), .data = base::base64::encode(*bytes), .mime_type = std::string(*type)};
}

}  // namespace app::images
