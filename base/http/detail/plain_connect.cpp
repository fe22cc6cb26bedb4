/*
 * Turns a URL's text into a TCP endpoint without a name lookup, then connects a caller's socket to
 * it under a time limit. plain_target comes first, and connect_within dials the endpoint it
 * answers. Both hand a failure back as text for the caller to pass on.
 */
#include "base/http/detail/plain_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/deadline.hpp"
#include "base/url.hpp"

namespace base::http::detail {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<boost::system::error_code> connect(tcp::socket& socket, tcp::endpoint endpoint) {
  auto [ec] = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace

std::expected<PlainTarget, std::string> plain_target(std::string_view text, std::string_view scheme) {
  const auto url = base::url::parse(text);
  if (!url || url->scheme != scheme || !url->host)
    return std::unexpected("not a plain " + std::string(scheme) + " URL: " + std::string(text));
  const std::string& host = *url->host;
  // A URL writes an IPv6 address in brackets, but make_address takes it bare: "[::1]" becomes
  // "::1". The Host text built below keeps the brackets.
  const std::string bare = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  boost::system::error_code failure;
  const auto address = asio::ip::make_address(bare, failure);
  if (failure) return std::unexpected("not an IP address: " + host);
  const std::uint16_t port = url->port.value_or(base::url::default_port(scheme).value_or(80));
  std::string path = url->pathname();
  if (url->query) path += "?" + *url->query;
  return PlainTarget{tcp::endpoint(address, port), host + ":" + std::to_string(port), std::move(path)};
}

asio::awaitable<std::expected<void, std::string>> connect_within(tcp::socket& socket, const PlainTarget& target,
                                                                std::string_view url, std::chrono::milliseconds limit) {
  const auto connected =
      co_await base::async::with_deadline(connect(socket, target.endpoint), std::chrono::steady_clock::now() + limit);
  // An empty result means the time ran out; otherwise it holds the connect's own error code, which
  // tests true on failure.
  if (!connected) co_return std::unexpected("connecting to " + std::string(url) + " timed out");
  if (*connected) co_return std::unexpected("connecting to " + std::string(url) + ": " + connected->message());
  co_return std::expected<void, std::string>{};
}

}  // namespace base::http::detail
