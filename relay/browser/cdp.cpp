#include "relay/browser/cdp.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <optional>
#include <string_view>

#include "base/async/deadline.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  std::string target;
};

std::optional<Endpoint> parse_endpoint(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const auto slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Endpoint endpoint{std::string(authority.substr(0, colon)), 0,
                    slash == std::string_view::npos ? "/" : std::string(url.substr(slash))};
  const auto digits = authority.substr(colon + 1);
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), endpoint.port);
  if (failure != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return endpoint;
}

}  // namespace

asio::awaitable<std::expected<nlohmann::json, std::string>> Cdp::send(std::string method, nlohmann::json params,
                                                                      std::chrono::milliseconds timeout) {
  auto answer = co_await base::async::with_deadline(exchange(std::move(method), std::move(params)),
                                                    std::chrono::steady_clock::now() + timeout);
  if (!answer) co_return std::unexpected("DevTools command timed out");
  co_return std::move(*answer);
}

asio::awaitable<std::expected<nlohmann::json, std::string>> Cdp::exchange(std::string method, nlohmann::json params) {
  const auto endpoint = parse_endpoint(endpoint_);
  if (!endpoint) co_return std::unexpected("invalid DevTools endpoint");
  boost::system::error_code failure;
  const auto address = asio::ip::make_address(endpoint->host, failure);
  if (failure) co_return std::unexpected("invalid DevTools endpoint");
  const auto use = [&failure] { return asio::redirect_error(asio::use_awaitable, failure); };

  websocket::stream<tcp::socket> socket(co_await asio::this_coro::executor);
  co_await socket.next_layer().async_connect(tcp::endpoint(address, endpoint->port), use());
  if (!failure) co_await socket.async_handshake(endpoint->host + ":" + std::to_string(endpoint->port), endpoint->target, use());
  if (failure) co_return std::unexpected("DevTools connection failed: " + failure.message());

  const std::uint64_t id = next_id_++;
  const std::string command = nlohmann::json{{"id", id}, {"method", std::move(method)}, {"params", std::move(params)}}.dump();
  socket.text(true);
  co_await socket.async_write(asio::buffer(command), use());
  while (!failure) {
    boost::beast::flat_buffer buffer;
    co_await socket.async_read(buffer, use());
    if (failure) break;
    const auto reply = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!reply.is_object() || reply.value("id", std::uint64_t{0}) != id) continue;  // an event, or another reply
    if (const auto error = reply.find("error"); error != reply.end()) co_return std::unexpected(error->dump());
    co_return reply.value("result", nlohmann::json::object());
  }
  co_return std::unexpected("DevTools connection closed: " + failure.message());
}

}  // namespace relay::browser
