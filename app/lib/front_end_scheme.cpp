/*
 * Makes a handler that keeps the asset source and answers each request from it, falling back to
 * index.html for a path without a file.
 */
#include "app/lib/front_end_scheme.hpp"

#include <string>

#include "app/lib/configuration.hpp"
#include "base/url_percent.hpp"
#include "relay/routes/front_end/routes.hpp"

namespace app::lib {
namespace {

mac::gui::SchemeResponse not_found() {
  return {.status = 404, .content_type = "text/plain; charset=utf-8", .body = "404 page not found\n"};
}

bool from_origin(std::string_view url) {
  // The "/" must follow at once: a host such as "localhostx" also starts with the origin's text,
  // and is refused here.
  return url.starts_with(kAssetOrigin) && url.size() > kAssetOrigin.size() && url[kAssetOrigin.size()] == '/';
}

}  // namespace

mac::gui::SchemeHandler front_end_scheme(relay::assets::SharedAssetSource assets) {
  return [assets = std::move(assets)](const mac::gui::SchemeRequest& request) {
    if (!from_origin(request.url)) return not_found();
    // Decoded before it is cleaned, so the cleaning sees ".." where the request had "%2e%2e".
    auto file = assets->get(relay::routes::front_end::clean_asset_path(base::url::percent_decode(request.path)));
    if (!file) file = assets->get("index.html");
    if (!file) return not_found();
    return mac::gui::SchemeResponse{.status = 200, .content_type = std::move(file->content_type), .body = std::move(file->bytes)};
  };
}

}  // namespace app::lib
