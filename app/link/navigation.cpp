#include "app/link/navigation.hpp"

#include "base/url.hpp"

namespace app::link {
namespace {

std::optional<std::uint16_t> effective_port(const std::string& scheme, std::optional<std::uint16_t> port) {
  return port ? port : base::url::default_port(scheme);
}

bool whatwg_allowed(std::string_view url, std::uint16_t relay_port) {
  auto parsed = base::url::parse(url);
  if (!parsed || !parsed->host) return false;
  return navigation_allowed({.scheme = parsed->scheme, .host = *parsed->host, .port = parsed->port}, relay_port);
}

}  // namespace

bool navigation_allowed(const url_like::UrlLike& value, std::uint16_t relay_port) {
  if (value.scheme != "http" && value.scheme != "https") return false;
  if (value.host.empty()) return false;
  if (effective_port(value.scheme, value.port) == relay_port) return false;
  return value.host != kShellHost;
}

bool url_allowed(std::string_view url, std::uint16_t relay_port) {
  const auto loose = url_like::parse(url);
  return loose && navigation_allowed(*loose, relay_port) && whatwg_allowed(url, relay_port);
}

std::function<bool(std::string_view url)> navigation_filter(std::uint16_t relay_port) {
  return [relay_port](std::string_view url) { return url_allowed(url, relay_port); };
}

}  // namespace app::link
