#pragma once
// The sign-in redirect: the MCP client's authorization request passed on to Google's authorization
// endpoint, asking for offline access and a fresh consent with a choice of account.
#include <expected>
#include <string>
#include <string_view>

#include "base/url_form.hpp"
#include "relay/error.hpp"

namespace relay::gmail::oauth {

// The query's pairs, or none when one holds a control character after decoding: no sign-in request
// carries one, and none goes on to Google.
std::expected<base::url::FormPairs, ApiError> sign_in_pairs(std::string_view query);

// The endpoint with the pairs appended to its query in order, all but "prompt", "resource" and
// "access_type", then "access_type=offline&prompt=consent+select_account". 500 "Google's sign-in
// address is not a URL" when the endpoint does not parse.
std::expected<std::string, ApiError> authorize_location(std::string_view endpoint, const base::url::FormPairs& pairs);

}  // namespace relay::gmail::oauth
