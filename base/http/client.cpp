/*
 * Chooses the transport for a request, the Unix socket exchange or libcurl, and hands either one
 * the same absolute deadline.
 */
#include "base/http/client.hpp"

#include "base/http/detail/client_transfer.hpp"
#include "base/http/detail/socket_exchange.hpp"

namespace asio = boost::asio;

namespace base::http {

asio::awaitable<std::expected<ClientResponse, ClientError>> Client::get(ClientRequest request) const {
  co_return co_await send("GET", std::move(request), std::nullopt);
}

// The request's own timeout wins even when it is the longer: 60 s against the client's 30 s gives
// 60 s.
asio::awaitable<std::expected<ClientResponse, ClientError>> Client::send(std::string method, ClientRequest request,
                                                                        std::optional<std::string> body) const {
  // Counted from here, the caller's ask, whatever the exchange waits for before it starts.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout.value_or(options_.timeout);
  // The URL has to be looked at here, before either branch moves the request away.
  if (detail::on_unix_socket(options_, request.url))
    co_return co_await detail::exchange_on_socket(options_, std::move(method), std::move(request), std::move(body), deadline);
  co_return co_await detail::exchange_on_curl(options_, std::move(method), std::move(request), std::move(body), deadline);
}

}  // namespace base::http
