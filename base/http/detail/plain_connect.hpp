#pragma once
// The connection of the plain-TCP clients (download.hpp, websocket_client.hpp): a URL of one scheme
// whose host is an IP address, connected within a time limit.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace base::http::detail {

struct PlainTarget {
  boost::asio::ip::tcp::endpoint endpoint;
  std::string host;            // host and port, for the Host header
  std::string path_and_query;  // the request target
};

// Refused with its text when the URL has another scheme or a host that is no IP address.
std::expected<PlainTarget, std::string> plain_target(std::string_view url, std::string_view scheme);

// Connects `socket`; the failure's text names the URL.
boost::asio::awaitable<std::expected<void, std::string>> connect_within(boost::asio::ip::tcp::socket& socket,
                                                                       const PlainTarget& target, std::string_view url,
                                                                       std::chrono::milliseconds limit);

}  // namespace base::http::detail
