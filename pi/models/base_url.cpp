/*
 * Turns a typed model server address into one canonical base URL, then into the list of base URLs
 * to try. normalize_model_base_url parses the text, rejects what a base URL may not carry and
 * rebuilds it from its parts. model_endpoint_candidates runs that first and passes its error text
 * on unchanged, so callers may hand it raw input.
 */
#include "pi/models/base_url.hpp"

#include <fmt/format.h>

#include "base/text/lowercase.hpp"
#include "base/text/white_space.hpp"
#include "base/url.hpp"

namespace pi::models {

namespace {

constexpr std::string_view kEnterEndpoint = "enter a model endpoint";
constexpr std::string_view kInvalidEndpoint = "enter a valid model endpoint";
constexpr std::string_view kWrongScheme = "model endpoint must use http or https";
constexpr std::string_view kExtraParts = "model endpoint cannot include credentials, a query, or a fragment";
constexpr std::string_view kModelsEnding = "/models";

void strip_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
}

}  // namespace

std::expected<std::string, std::string> normalize_model_base_url(std::string_view typed) {
  const std::string_view trimmed = base::text::trim_white_space(typed);
  if (trimmed.empty()) return std::unexpected(std::string(kEnterEndpoint));
  const std::string text =
      trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : fmt::format("https://{}", trimmed);
  auto url = base::url::parse(text);
  if (!url || !url->host || url->host->empty()) return std::unexpected(std::string(kInvalidEndpoint));
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(std::string(kWrongScheme));
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return std::unexpected(std::string(kExtraParts));
  }
  std::string path = url->pathname();
  strip_trailing_slashes(path);
  // Slashes are stripped first so that "/v1/models/" matches too. The test ignores case but the
  // cut is made on the original path, whose case may matter: "/V1/Models" leaves "/V1".
  if (base::text::lowercase(path).ends_with(kModelsEnding)) path.resize(path.size() - kModelsEnding.size());
  std::string base = url->scheme + "://" + base::text::lowercase(*url->host);
  if (url->port) base += fmt::format(":{}", *url->port);
  base += path;
  // Cutting the ending can expose another slash: "/v1//models" leaves "/v1/", which becomes "/v1"
  // here.
  strip_trailing_slashes(base);
  return base;
}

std::expected<std::vector<std::string>, std::string> model_endpoint_candidates(std::string_view typed) {
  auto base = normalize_model_base_url(typed);
  if (!base) return std::unexpected(std::move(base).error());
  auto url = base::url::parse(*base);
  if (!url) return std::unexpected(std::string(kInvalidEndpoint));
  const std::string path = url->pathname();
  if (path.empty() || path == "/") return std::vector<std::string>{*base + "/v1", *base};
  return std::vector<std::string>{*base};
}

}  // namespace pi::models
