/*
 * Answers a path with a front-end asset. fallback normalises the path through clean_asset_path,
 * turns API paths away, then asks the asset source for that file and, failing that, for the index
 * page, so an unknown path still opens the front end. The 404 is left for API paths, a null source
 * and a source without an index.
 */
#include "relay/routes/front_end/routes.hpp"

#include <utility>
#include <vector>

#include "relay/assets/source.hpp"

namespace relay::routes::front_end {

namespace {

constexpr std::string_view kIndex = "index.html";

base::http::Response page_not_found() { return base::http::text_response(404, "404 page not found\n"); }

base::http::Response serve(assets::AssetFile file, bool index) {
  base::http::Response response;
  response.headers.add("content-type", std::move(file.content_type));
  // The page names the hashed bundles of the current build, so it must never be kept.
  if (index) response.headers.add("cache-control", "no-store");
  response.body = std::move(file.bytes);
  return response;
}

}  // namespace

std::string clean_asset_path(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    // With no slash left, end is the path's size, so start becomes size + 1 and the loop ends.
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  if (kept.empty()) return std::string(kIndex);
  std::string joined;
  for (const auto segment : kept) {
    if (!joined.empty()) joined.push_back('/');
    joined.append(segment);
  }
  return joined;
}

boost::asio::awaitable<base::http::Response> fallback(const assets::AssetSource* assets, base::http::Request& request) {
  const auto asset = clean_asset_path(request.path());
  // Tested on the cleaned path, so "/a/../api/x" becomes "api/x" and gets the 404, not the HTML
  // page.
  if (asset == "api" || asset.starts_with("api/")) co_return page_not_found();
  if (!assets) co_return page_not_found();
  if (auto file = assets->get(asset)) co_return serve(std::move(*file), asset == kIndex);
  if (auto index = assets->get(kIndex)) co_return serve(std::move(*index), true);
  co_return page_not_found();
}

}  // namespace relay::routes::front_end
