/*
 * Compares Origin with the app window's origins, then with the request's own Host under http or
 * https; an unreadable Origin is refused, unlike an absent one.
 */
#include "relay/routes/origin_allowed.hpp"

#include "relay/auth/app_window_origins.hpp"
#include "relay/routes/request_reading.hpp"

namespace relay::routes {

bool origin_allowed(const base::http::Headers& headers) {
  if (!headers.contains("origin")) return true;
  const auto origin = routes::visible_header(headers, "origin");
  if (!origin) return false;
  if (is_app_window_origin(*origin)) return true;
  const auto host = routes::visible_header(headers, "host");
  if (!host) return false;
  const auto own = [&](std::string_view scheme) {
    return origin->size() == scheme.size() + host->size() && origin->starts_with(scheme) && origin->ends_with(*host);
  };
  return own("http://") || own("https://");
}

}  // namespace relay::routes
