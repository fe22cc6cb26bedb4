#include "app/entry/log_settings.hpp"

#include <cstdlib>
#include <string>

#include "base/text/utf8.hpp"

namespace app::entry {
namespace {

constexpr const char* kFilterVariable = "PELORIN_LOG";
constexpr const char* kNoColorVariable = "NO_COLOR";

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// The directives in the logging library's terms, where a filter without a bare level still has a
// default level (info): "off" first takes that default away, and a bare level later in the text
// replaces it again.
std::string directives_for(std::optional<std::string_view> filter) {
  if (!filter || !base::text::is_valid_utf8(*filter)) return "info";
  if (!base::log::parse_filter(*filter).bad_directives.empty()) return "info";
  return "off," + std::string(*filter);
}

}  // namespace

base::log::Settings log_settings(std::optional<std::string_view> filter, std::optional<std::string_view> no_color) {
  // A value that is not UTF-8 counts as no value.
  const bool colour_off = no_color && !no_color->empty() && base::text::is_valid_utf8(*no_color);
  return {.directives = directives_for(filter), .color = !colour_off};
}

base::log::Settings log_settings_from_environment() {
  return log_settings(variable(kFilterVariable), variable(kNoColorVariable));
}

}  // namespace app::entry
