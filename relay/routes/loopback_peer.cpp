/*
 * Parses the TCP peer's address text and decides by its bytes; a peer that is not TCP, or text
 * that does not parse, counts as remote.
 */
#include "relay/routes/loopback_peer.hpp"

#include <boost/asio/ip/address.hpp>

namespace relay::routes {

bool loopback_peer(const base::http::Peer& peer) {
  const auto* tcp = std::get_if<base::http::TcpPeer>(&peer);
  if (tcp == nullptr) return false;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(tcp->address, error);
  if (error) return false;
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return v6.to_bytes()[12] == 127;
  return v6.is_loopback();
}

}  // namespace relay::routes
