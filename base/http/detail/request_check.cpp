/*
 * Checks a request's method and headers character by character before they are put on the wire,
 * and builds the client's common errors. The check stops at the first bad header and names it in
 * the error, without its value.
 */
#include "base/http/detail/request_check.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace base::http::detail {
namespace {

bool token_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool acceptable_header(const HeaderField& header) {
  const auto& [name, value] = header;
  // The length 3 is needed because the text starts with a NUL: taken as a plain C string it would
  // be empty and match nothing. An empty value passes, an empty name does not.
  return !name.empty() && std::ranges::all_of(name, token_character) &&
         value.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos;
}

}  // namespace

std::expected<void, ClientError> check_request(std::string_view method, const std::vector<HeaderField>& headers) {
  if (method.empty() || !std::ranges::all_of(method, token_character)) {
    return std::unexpected(ClientError{ClientErrorKind::invalid_request, "method is invalid", {}});
  }
  for (const auto& header : headers) {
    if (!acceptable_header(header)) {
      return std::unexpected(ClientError{ClientErrorKind::invalid_request, fmt::format("header {} is invalid", header.name), {}});
    }
  }
  return {};
}

bool same_header_name(std::string_view a, std::string_view b) {
  // std::tolower is undefined for a negative char, hence the casts. Names of different lengths
  // compare unequal.
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

ClientError timed_out_error(std::vector<std::string> causes) {
  return ClientError{ClientErrorKind::timed_out, "request timed out", std::move(causes)};
}

ClientError cancelled_error() { return ClientError{ClientErrorKind::cancelled, "request cancelled", {}}; }

ClientError too_large_error(std::size_t limit) {
  return ClientError{ClientErrorKind::body_too_large, fmt::format("response body is larger than {} bytes", limit), {}};
}

}  // namespace base::http::detail
