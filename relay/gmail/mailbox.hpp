#pragma once
// The signed-in user's own mailbox for one MCP request: authorised GET and POST requests under
// <Gmail API base>/users/me, and Gmail's answers turned into JSON or a GmailError. The access token
// lives only here, for the requests of this one MCP request; it is never stored or logged.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/url_form.hpp"
#include "relay/gmail/error.hpp"

namespace relay::gmail {

class GoogleHttp;

using Segments = std::vector<std::string>;

inline constexpr std::string_view kPermissionText =
    "This Gmail sign-in does not allow that: a permission was left unticked on Google's consent page. Ask the "
    "user to sign out of this Gmail server and sign in again, allowing everything it lists.";

// Whether a 403 means the sign-in lacks a scope rather than, say, a rate limit.
bool insufficient_scope(std::string_view www_authenticate, std::string_view body);

class Mailbox {
 public:
  // `http` must outlive the mailbox; it is the Gmail service's, shared by every request.
  Mailbox(const GoogleHttp& http, std::string api_base, std::string access_token);

  // <base>/users/me/<segments>?<pairs>: each segment encoded as one path segment ("." and ".."
  // skipped), the pairs form-encoded in order, no "?" without pairs.
  std::expected<std::string, GmailError> url(const Segments& segments, const base::url::FormPairs& query) const;

  boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> get(Segments segments,
                                                                        base::url::FormPairs query) const;
  // The body is sent as compact JSON.
  boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> post(Segments segments,
                                                                         nlohmann::json body) const;

 private:
  boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> send(std::string method, std::string url,
                                                                         std::optional<std::string> body) const;

  const GoogleHttp& http_;
  std::string api_base_;
  std::string access_token_;
};

}  // namespace relay::gmail
