/*
 * Builds the middleware that judges a request by its peer address and either passes it on or ends
 * it with an empty 403.
 */
#include "relay/server/admission_guard.hpp"

#include <utility>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "relay/remote_access/setting.hpp"

namespace relay::server {

namespace {

// Refuses whatever it cannot judge: a peer that is not TCP, or an address that does not parse.
bool admitted(const base::http::Peer& peer, bool allow_lan) {
  const auto* tcp = std::get_if<base::http::TcpPeer>(&peer);
  if (tcp == nullptr) return false;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(tcp->address, error);
  return !error && remote_access::accepted(address, allow_lan);
}

}  // namespace

base::http::Middleware admission_guard(std::shared_ptr<const RemoteAccess> remote_access) {
  return
      [remote_access = std::move(remote_access)](
          base::http::Request& request, const base::http::Next& next) -> boost::asio::awaitable<base::http::Response> {
        // The LAN setting is read anew for each request, so a change applies without rebuilding
        // the middleware.
        if (!admitted(request.peer, remote_access->allow_lan())) co_return base::http::empty_response(403);
        co_return co_await next(request);
      };
}

}  // namespace relay::server
