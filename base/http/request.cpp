/*
 * Cuts the path and query out of the target as views, valid while the target is unchanged, and
 * looks up captures by exact name.
 */
#include "base/http/request.hpp"

namespace base::http {

std::string_view Request::path() const {
  const std::string_view whole = target;
  // Without a "?" find returns npos, and substr keeps the whole target.
  return whole.substr(0, whole.find('?'));
}

std::string_view Request::query() const {
  const std::string_view whole = target;
  const auto mark = whole.find('?');
  return mark == std::string_view::npos ? std::string_view{} : whole.substr(mark + 1);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace base::http
