#include "base/http/client.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>

#include "base/async/blocking.hpp"
#include "base/http/detail/client_transfer.hpp"
#include "base/http/detail/socket_exchange.hpp"

namespace asio = boost::asio;

namespace base::http {

asio::awaitable<std::expected<ClientResponse, ClientError>> Client::get(ClientRequest request) const {
  co_return co_await send("GET", std::move(request), std::nullopt);
}

asio::awaitable<std::expected<ClientResponse, ClientError>> Client::send(std::string method, ClientRequest request,
                                                                        std::optional<std::string> body) const {
  if (detail::on_unix_socket(options_, request.url))
    co_return co_await detail::exchange_on_socket(options_, std::move(method), std::move(request), std::move(body));
  auto abort = std::make_shared<std::atomic<bool>>(false);
  auto slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) slot.assign([abort](asio::cancellation_type) { abort->store(true); });
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  auto transfer = [options = options_, method = std::move(method), request = std::move(request), body = std::move(body), abort] {
    return detail::perform(options, method, request, body, *abort);
  };
  auto done = co_await base::async::run_blocking(std::move(transfer));
  if (slot.is_connected()) slot.clear();
  if (!done) co_return std::unexpected(ClientError{ClientErrorKind::transport, std::move(done).error().message, {}});
  co_return std::move(*done);
}

}  // namespace base::http
