/*
 * Looks up a content type by file extension in a small fixed table.
 */
#include "relay/assets/content_type.hpp"

#include <array>
#include <utility>

namespace relay::assets {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"woff2", "font/woff2"},
  }};
  // "app.min.js" gives "js". A dot in a folder name, as in "v1.2/app", gives "2/app", which
  // matches nothing and falls to the default, as does "JS".
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = path.substr(dot + 1);
    for (const auto& [known, type] : kTypes)
      if (extension == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace relay::assets
