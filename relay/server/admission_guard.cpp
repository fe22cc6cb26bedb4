#include "relay/server/admission_guard.hpp"

#include <utility>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "relay/remote_access/setting.hpp"
#include "relay/state/relay_state.hpp"

namespace relay::server {

namespace {

bool admitted(const base::http::Peer& peer, bool allow_lan) {
  const auto* tcp = std::get_if<base::http::TcpPeer>(&peer);
  if (tcp == nullptr) return false;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(tcp->address, error);
  return !error && remote_access::accepted(address, allow_lan);
}

}  // namespace

base::http::Middleware admission_guard(std::shared_ptr<state::RelayState> state) {
  return [state = std::move(state)](base::http::Request& request,
                                    const base::http::Next& next) -> boost::asio::awaitable<base::http::Response> {
    if (!admitted(request.peer, state->remote_access.allow_lan())) co_return base::http::empty_response(403);
    co_return co_await next(request);
  };
}

}  // namespace relay::server
