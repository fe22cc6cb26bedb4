#pragma once
// Readers of the parts of a request that the guards and routes look at: query values, cookies and
// the browser's name. Malformed headers count as absent.
#include <optional>
#include <string>
#include <string_view>

#include "base/http/headers.hpp"

namespace relay::routes {

// The decoded value of the first query parameter whose decoded name is `name` ("+" is a space, a
// stray "%" stays as it is, invalid UTF-8 becomes U+FFFD); none without such a parameter.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// The first non-empty value of the cookie `name` in the first "cookie" header, unchanged.
std::optional<std::string> cookie(const base::http::Headers& headers, std::string_view name);

// The first value of the header when it is visible text (tab or bytes 32 to 126).
std::optional<std::string_view> visible_header(const base::http::Headers& headers, std::string_view name);

// Whether "content-type" is visible text whose media type (before any ";", trimmed) is
// "application/json" in any ASCII case.
bool json_content_type(const base::http::Headers& headers);

// "Chrome on Mac", "Safari on iPhone", … from the user agent; "Browser" when no browser is recognised.
std::string browser_name(const base::http::Headers& headers);

}  // namespace relay::routes
