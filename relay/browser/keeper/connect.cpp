/*
 * Connects to the keeper's Unix socket and wraps the descriptor in a MessageStream, turning each
 * failure into one line of text. Only the connecting step runs under the time limit; nothing after
 * it suspends.
 */
#include "relay/browser/keeper/connect.hpp"

#include <utility>

#include "base/async/deadline.hpp"
#include "base/net/peer_credentials.hpp"
#include "base/net/unix_socket.hpp"
#include "base/os_error.hpp"

namespace relay::browser::keeper {

namespace asio = boost::asio;

asio::awaitable<std::expected<MessageStream, std::string>> connect(asio::any_io_executor executor,
                                                                   std::filesystem::path socket,
                                                                   std::chrono::milliseconds limit,
                                                                   std::size_t message_limit) {
  auto connected =
      co_await base::async::with_deadline(base::net::connect_unix(socket), std::chrono::steady_clock::now() + limit);
  // Two layers of result are unpacked here: the outer one is empty when the deadline passed first,
  // the inner one holds the system error of a connect that finished in time. The outer must be
  // tested first, since the inner exists only inside it.
  if (!connected) co_return std::unexpected(std::string("the browser did not answer"));
  if (!*connected) co_return std::unexpected("the browser refused the connection: " + base::os_error_text(connected->error()));
  auto fd = std::move(**connected);
  if (!base::net::peer_is_own_user(fd.get()))
    co_return std::unexpected(std::string("the browser refused the connection: its socket belongs to another user"));
  auto stream = MessageStream::open(std::move(executor), std::move(fd), message_limit);
  if (!stream) co_return std::unexpected("the browser refused the connection: " + base::os_error_text(stream.error()));
  co_return std::move(*stream);
}

}  // namespace relay::browser::keeper
