#pragma once
// The Gmail connector's relay routes. Each takes the parts of the relay it uses: the Gmail service
// and the relay's port (for the loopback addresses it publishes).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::gmail {
class GmailService;
}

namespace relay::routes::gmail {

// GET (and HEAD), PUT and DELETE /api/gmail/client, for an authenticated device only.
boost::asio::awaitable<base::http::Response> client(relay::gmail::GmailService& gmail, bool authenticated_device,
                                                    base::http::Request& request);

// GET /.well-known/oauth-protected-resource/gmail/mcp and GET /gmail/oauth/metadata.
base::http::Response protected_resource(relay::gmail::GmailService& gmail, std::uint16_t relay_port,
                                        const base::http::Request& request);
base::http::Response metadata(relay::gmail::GmailService& gmail, std::uint16_t relay_port,
                              const base::http::Request& request);
// GET /gmail/oauth/authorize: 302 to Google's consent page.
base::http::Response authorize(relay::gmail::GmailService& gmail, const base::http::Request& request);
// POST /gmail/oauth/token: the token proxy.
boost::asio::awaitable<base::http::Response> token(relay::gmail::GmailService& gmail, base::http::Request& request);

// An OAuth error of the front: {"error", "error_description"} with Cache-Control "no-store".
base::http::Response oauth_error(std::uint16_t status, std::string code, std::string description);

}  // namespace relay::routes::gmail
