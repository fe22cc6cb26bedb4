#pragma once
// What the client refuses before it sends anything, whichever way the exchange then goes, and the
// errors that both ways answer in the same words.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.hpp"

namespace base::http::detail {

// A method that is no token, or a header name or value that could end its line early and so let a
// caller's text add headers.
std::expected<void, ClientError> check_request(std::string_view method, const std::vector<HeaderField>& headers);

bool same_header_name(std::string_view a, std::string_view b);

ClientError timed_out_error(std::vector<std::string> causes = {});
ClientError cancelled_error();
ClientError too_large_error(std::size_t limit);

}  // namespace base::http::detail
