/*
 * Turns a client's sign-in query into the address of Google's authorization endpoint. The query is
 * first decoded and checked by sign_in_pairs. The resulting pairs go to authorize_location, which
 * filters them and adds the front's own.
 */
#include "relay/gmail/oauth/authorize.hpp"

#include "base/text/control.hpp"
#include "base/url.hpp"

namespace relay::gmail::oauth {

namespace {

constexpr const char* kUnreadable = "the sign-in request could not be read";

bool replaced_by_the_front(std::string_view name) {
  return name == "prompt" || name == "resource" || name == "access_type";
}

}  // namespace

std::expected<base::url::FormPairs, ApiError> sign_in_pairs(std::string_view query) {
  auto pairs = base::url::form_pairs(query);
  for (const auto& [name, value] : pairs) {
    if (base::text::has_control_character(name) || base::text::has_control_character(value)) {
      return std::unexpected(ApiError::bad_request(kUnreadable));
    }
  }
  return pairs;
}

std::expected<std::string, ApiError> authorize_location(std::string_view endpoint, const base::url::FormPairs& pairs) {
  auto url = base::url::parse(endpoint);
  if (!url) return std::unexpected(ApiError{500, "Google's sign-in address is not a URL"});
  base::url::FormPairs passed;
  for (const auto& pair : pairs) {
    // Filtering before the two additions below leaves one "access_type" and one "prompt", whatever
    // the client sent. "resource" is dropped without a replacement.
    if (!replaced_by_the_front(pair.first)) passed.push_back(pair);
  }
  passed.emplace_back("access_type", "offline");
  passed.emplace_back("prompt", "consent select_account");
  std::string query = url->query.value_or("");
  // A query in the endpoint itself is kept: "hl=en" becomes "hl=en&" followed by the pairs. At
  // least two pairs follow, so the "&" never ends the query.
  if (!query.empty()) query.push_back('&');
  query += base::url::form_text(passed);
  url->query = std::move(query);
  return url->href();
}

}  // namespace relay::gmail::oauth
