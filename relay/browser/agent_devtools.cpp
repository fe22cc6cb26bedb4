// What an agent gets of the browser: its page's ids with the address of the relay's DevTools socket,
// and a connection of its own to the browser behind that socket.
#include <utility>

#include "relay/browser/keeper/connect.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace asio = boost::asio;

std::optional<nlohmann::json> BrowserService::agent_access(const Page& page, std::string endpoint) const {
  if (!connected()) return std::nullopt;
  return nlohmann::json{{"endpoint", std::move(endpoint)}, {"contextId", page.context_id}, {"targetId", page.target_id}};
}

asio::awaitable<std::expected<MessageStream, BrowserError>> BrowserService::open_devtools(asio::any_io_executor executor) const {
  if (!connected()) co_return std::unexpected(BrowserError::not_running());
  auto stream =
      co_await keeper::connect(std::move(executor), keeper_socket(), settings_.timings.cdp.connect, cdp::kMessageLimit);
  if (!stream) co_return std::unexpected(BrowserError::failed(std::move(stream).error()));
  co_return std::move(*stream);
}

}  // namespace relay::browser
