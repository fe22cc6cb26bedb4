#include "relay/routes/browser/devtools.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <utility>

#include "base/async/task.hpp"
#include "base/http/websocket.hpp"
#include "relay/browser/keeper/serve.hpp"
#include "relay/browser/service.hpp"
#include "relay/routes/browser/error.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/loopback_peer.hpp"
#include "relay/routes/origin_allowed.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/access.hpp"

namespace relay::routes::browser {

namespace {

namespace asio = boost::asio;
using ::relay::browser::MessageStream;

// Tickets of this route stand for a chat; the ticket route never issues them, so no device gets one.
constexpr std::string_view kTicketRoute = "browser_cdp";
constexpr std::string_view kOnThisMachine = "the browser's DevTools are reached on this Mac only";

// The agent's messages, in the order sent. DevTools speaks text only; a text holding a NUL would end
// early on the keeper's socket, and no JSON text holds one, so such a text is no message.
asio::awaitable<void> agent_to_browser(base::http::WebSocket socket, std::shared_ptr<MessageStream> browser) {
  for (;;) {
    auto frame = co_await socket.read();
    if (!frame || frame->kind == base::http::FrameKind::close) break;
    if (frame->kind != base::http::FrameKind::text || frame->data.find('\0') != std::string::npos) continue;
    const bool written = co_await browser->write(frame->data);
    if (!written) break;
  }
  browser->finish_writing();
}

asio::awaitable<void> browser_to_agent(base::http::WebSocket socket, std::shared_ptr<MessageStream> browser) {
  for (;;) {
    auto message = co_await browser->read();
    if (!message) break;
    const auto sent = co_await socket.send_text(std::move(*message));
    if (!sent) break;
  }
  (void)co_await socket.close();
}

// Both directions on the socket's strand, which the browser connection's reads and writes share; the
// session ends when either direction does.
asio::awaitable<void> pass_through(base::http::WebSocket socket, std::shared_ptr<MessageStream> browser) {
  using namespace asio::experimental::awaitable_operators;
  auto in = base::async::spawn_beside(socket.strand(), agent_to_browser(socket, browser));
  auto out = base::async::spawn_beside(socket.strand(), browser_to_agent(socket, browser));
  co_await (in.join() || out.join());
  in.abort();
  out.abort();
  co_await in.join();
  co_await out.join();
}

}  // namespace

std::string devtools_endpoint(state::Access& access, std::uint16_t relay_port, const std::string& chat) {
  auto endpoint = "ws://127.0.0.1:" + std::to_string(relay_port) + std::string(kDevtoolsPath);
  if (auto issued = access.tickets.issue_for_owner(std::string(kTicketRoute), chat, std::chrono::system_clock::now()))
    endpoint += "?ticket=" + issued->ticket;
  return endpoint;
}

asio::awaitable<base::http::Response> devtools(Parts parts, base::http::Request& request) {
  // The browser's DevTools stay on this machine, as they were on its loopback port before.
  if (!loopback_peer(request.peer)) co_return ApiError{403, std::string(kOnThisMachine)}.into_response();
  if (!origin_allowed(request.headers)) co_return ApiError::invalid_access_key().into_response();
  const auto ticket = query_value(request.query(), "ticket").value_or("");
  if (!parts.access.tickets.redeem_for_owner(ticket, kTicketRoute, std::chrono::system_clock::now())) {
    auto chat = require_capability(*parts.access.capabilities, request.headers, session_id(request.query(), request.headers));
    if (!chat) co_return std::move(chat).error().into_response();
  }
  auto browser = co_await parts.browser->open_devtools(co_await asio::this_coro::executor);
  if (!browser) co_return api_error(std::move(browser).error()).into_response();
  auto shared = std::make_shared<MessageStream>(std::move(*browser));
  co_return base::http::accept_websocket(::relay::browser::keeper::kClientMessageLimit,
                                         [shared](base::http::WebSocket socket) { return pass_through(std::move(socket), shared); });
}

}  // namespace relay::routes::browser
