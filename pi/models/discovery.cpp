/*
 * Supplies the HTTP client for model discovery and puts its errors into one line of text. The
 * client calls same_origin_redirect for redirects, where a returned text refuses the redirect and
 * nullopt lets it pass.
 */
#include "pi/models/discovery.hpp"

#include "base/url.hpp"

namespace pi::models {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view text) {
  auto url = base::url::parse(text);
  if (!url || !url->host) return std::nullopt;
  return Origin{url->scheme, *url->host, url->port ? url->port : base::url::default_port(url->scheme)};
}

std::optional<std::string> same_origin_redirect(const std::vector<std::string>& previous, std::string_view next) {
  // The list starts with the first URL, so with a limit of 3 it may hold four entries; a fourth
  // redirect is refused.
  if (previous.size() > kMaxRedirects) return "too many redirects";
  const auto target = origin_of(next);
  if (!target || (target->scheme != "http" && target->scheme != "https")) return "model endpoint redirected to an unsupported URL";
  // Comparing with the first URL keeps the whole chain on one origin. If that URL has no origin,
  // the comparison fails and the redirect is refused.
  if (target != origin_of(previous.front())) {
    return "model endpoint redirected to a different origin; enter the destination URL directly";
  }
  return std::nullopt;
}

}  // namespace

base::http::Client discovery_client(const Timings& timings) {
  return base::http::Client({.timeout = timings.discovery_request, .body_limit = kModelListBodyLimit, .redirects = same_origin_redirect});
}

std::string chain(const base::http::ClientError& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += ": " + cause;
  return text;
}

}  // namespace pi::models
