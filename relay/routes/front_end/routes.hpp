#pragma once
// The fallback of the route table: the web front end's files for every GET that no route matched,
// index.html for the paths the front end routes itself, and a plain 404 for API paths.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::assets {
class AssetSource;
}

namespace relay::routes::front_end {

// The path as an asset path: empty and "." segments dropped, ".." taking back the segment before it
// (ignored at the top), nothing decoded; "index.html" when nothing is left.
std::string clean_asset_path(std::string_view path);

boost::asio::awaitable<base::http::Response> fallback(const assets::AssetSource* assets, base::http::Request& request);

}  // namespace relay::routes::front_end
