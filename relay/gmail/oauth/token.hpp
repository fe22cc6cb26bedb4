#pragma once
// The token proxy: an MCP client's token request (a public client, no secret) forwarded to Google's
// token endpoint with the user's client secret put in, and Google's answer passed back unchanged.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/url_form.hpp"

namespace relay::gmail {
class GmailService;
struct OAuthClient;
}

namespace relay::gmail::oauth {

// An OAuth error answer of the front itself: {"error": code, "error_description": description}.
struct OAuthFailure {
  std::uint16_t status = 400;
  std::string code;
  std::string description;
  bool operator==(const OAuthFailure&) const = default;
};

// Google's answer as it came: the status, a Content-Type fit for a header, the body byte for byte.
struct TokenAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
};

// The pairs in order without "client_secret" and "resource", then the saved secret once and last.
std::string forwarded_body(const base::url::FormPairs& pairs, const OAuthClient& client);

// The whole exchange: the request must be a form whose client_id (trimmed) is the saved client's.
// Blocks no thread: the secret store is read on the blocking pool.
boost::asio::awaitable<std::expected<TokenAnswer, OAuthFailure>> token(GmailService& service,
                                                                       std::optional<std::string_view> content_type,
                                                                       std::string body);

}  // namespace relay::gmail::oauth
