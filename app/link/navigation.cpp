#include "app/link/navigation.hpp"

#include <string>

#include "base/url.hpp"
#include "relay/auth/app_window_origins.hpp"

namespace app::link {
namespace {

// The relay takes a page of that host, on either web scheme, for the desktop window's own: one in the
// link viewer would speak to it as the application.
bool app_window_host(std::string_view host) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (relay::is_app_window_origin(std::string(scheme) + std::string(host))) return true;
  }
  return false;
}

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
  return !app_window_host(value.host);
}

bool url_allowed(std::string_view url, std::uint16_t relay_port) {
  const auto loose = url_like::parse(url);
  return loose && navigation_allowed(*loose, relay_port) && whatwg_allowed(url, relay_port);
}

std::function<bool(std::string_view url)> navigation_filter(std::uint16_t relay_port) {
  return [relay_port](std::string_view url) { return url_allowed(url, relay_port); };
}

}  // namespace app::link
