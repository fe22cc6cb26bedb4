#pragma once
// The Gmail connector's relay routes. Each takes the parts of the relay it uses: the Gmail service,
// the relay's port (for the loopback addresses it publishes) and, for the MCP endpoint, a check that
// tells the relay's own credentials apart from Google tokens.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::gmail {
class GmailService;
}

namespace relay::routes::gmail {

// True for the relay's own key, a paired device's key, or a chat capability.
using RelayCredential = std::function<bool(const std::string& token)>;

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

// POST /gmail/mcp: one JSON-RPC request of an MCP client signed in to Google.
boost::asio::awaitable<base::http::Response> mcp(relay::gmail::GmailService& gmail, std::uint16_t relay_port,
                                                 RelayCredential relay_credential, base::http::Request& request);

// An OAuth error of the front: {"error", "error_description"} with Cache-Control "no-store".
base::http::Response oauth_error(std::uint16_t status, std::string code, std::string description);

}  // namespace relay::routes::gmail
