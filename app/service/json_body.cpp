/*
 * Decides whether a request body may be read as JSON, first by its content type and then by its
 * syntax. Matching it to a record is left to read_json_body, which calls this check first.
 */
#include "app/service/json_body.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

namespace app::service {
namespace {

std::string lower_trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t";
  const auto first = text.find_first_not_of(kBlank);
  // Blank text has no first character to cut from, so it ends here as an empty string.
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  std::string lowered(text);
  // Taken as unsigned because tolower is undefined for negative values other than EOF.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return lowered;
}

bool visible(std::string_view value) {
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  // Without a semicolon, find gives npos and the whole text is kept; "Application/JSON;
  // charset=utf-8" becomes "application/json".
  const std::string essence = lower_trimmed(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view kApplication = "application/";
  if (!essence.starts_with(kApplication)) return false;
  const std::string_view subtype = std::string_view(essence).substr(kApplication.size());
  // The length test demands something before the suffix: "ld+json" passes, a bare "+json" does
  // not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<void, base::http::Response> check_json_body(const base::http::Request& request) {
  const auto content_type = request.headers.get("content-type");
  if (!content_type || !visible(*content_type) || !is_json_media_type(*content_type)) {
    return std::unexpected(base::http::text_response(415, std::string(kJsonContentTypeRefusal)));
  }
  // Only checks the syntax, without throwing or keeping a document.
  if (!nlohmann::json::accept(request.body)) {
    return std::unexpected(base::http::text_response(400, "Failed to parse the request body as JSON"));
  }
  return {};
}

}  // namespace app::service
