#include "relay/browser/cdp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/async/detail/own_strand.hpp"
#include "base/async/oneshot.hpp"
#include "base/json/object_writer.hpp"
#include "base/json/parse.hpp"
#include "base/url.hpp"

namespace relay::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = websocket::stream<beast::tcp_stream>;

struct Cdp::Shared {
  std::mutex lock;  // held for one insert, removal or drain of pending
  std::unordered_map<std::uint64_t, base::async::OneShotSender<cdp::Outcome>> pending;
  std::atomic<bool> closed{false};  // read anywhere; set once, under the lock, just before the drain
  base::async::Broadcast<cdp::SharedEvent> events{1024};
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kClosed = "the browser closed";
constexpr std::string_view kRefused = "the browser refused the command";

std::string request_text(std::uint64_t id, std::string_view method, const nlohmann::json& params,
                         const std::optional<std::string>& session) {
  base::json::ObjectWriter out;
  out.unsigned_integer("id", id).string("method", method).value("params", params);
  if (session) out.string("sessionId", *session);
  return std::move(out).finish();
}

cdp::Outcome reply_outcome(const nlohmann::json& reply) {
  if (const auto error = reply.find("error"); error != reply.end()) {
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return std::unexpected(message->get<std::string>());
    }
    return std::unexpected(std::string(kRefused));
  }
  if (const auto result = reply.find("result"); result != reply.end()) return *result;
  return nullptr;
}

cdp::Event event_of(const nlohmann::json& message, std::string method) {
  cdp::Event event{std::move(method), std::nullopt, nullptr};
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string())
    event.session = session->get<std::string>();
  if (const auto params = message.find("params"); params != message.end()) event.params = *params;
  return event;
}

// One incoming message: a reply to a waiting caller, an event for the subscribers, or nothing.
void route(const nlohmann::json& message, Cdp::Shared& shared) {
  if (!message.is_object()) return;
  if (const auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    std::optional<base::async::OneShotSender<cdp::Outcome>> slot;
    {
      std::lock_guard held(shared.lock);
      if (auto found = shared.pending.find(id->get<std::uint64_t>()); found != shared.pending.end()) {
        slot.emplace(std::move(found->second));
        shared.pending.erase(found);
      }
    }
    if (slot) slot->send(reply_outcome(message));
    return;
  }
  if (const auto method = message.find("method"); method != message.end() && method->is_string())
    shared.events.send(std::make_shared<const cdp::Event>(event_of(message, method->get<std::string>())));
}

asio::awaitable<void> write_loop(std::shared_ptr<Socket> socket, base::async::UnboundedReceiver<std::string> outbox) {
  for (;;) {
    auto text = co_await outbox.receive();
    if (!text) break;
    socket->text(true);
    auto [failure, written] = co_await socket->async_write(asio::buffer(*text), kTuple);
    if (failure) break;
  }
  (void)co_await socket->async_close(websocket::close_code::normal, kTuple);
}

asio::awaitable<void> read_loop(std::shared_ptr<Socket> socket, std::shared_ptr<Cdp::Shared> shared) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [failure, read] = co_await socket->async_read(buffer, kTuple);
    if (failure) break;
    if (!socket->got_text()) continue;
    if (const auto message = base::json::parse(beast::buffers_to_string(buffer.data()))) route(*message, *shared);
  }
  {
    std::lock_guard held(shared->lock);
    shared->closed.store(true);
    for (auto& [id, slot] : shared->pending) slot.send(std::unexpected(std::string(kClosed)));
    shared->pending.clear();
  }
  shared->events.send(std::make_shared<const cdp::Event>(cdp::Event{std::string(cdp::kDisconnected), std::nullopt, nullptr}));
  // Nothing can send an event any more.
  shared->events.close();
}

// Connects and upgrades, the whole within `limit`; the failure's error code otherwise.
asio::awaitable<beast::error_code> open(Socket& socket, const asio::ip::tcp::endpoint& endpoint, std::string host,
                                        std::string target, std::chrono::milliseconds limit) {
  auto& tcp = beast::get_lowest_layer(socket);
  tcp.expires_after(limit);
  auto [connect_failure] = co_await tcp.async_connect(endpoint, kTuple);
  if (connect_failure) co_return connect_failure;
  auto [handshake_failure] = co_await socket.async_handshake(host, target, kTuple);
  tcp.expires_never();
  co_return handshake_failure;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Cdp>, std::string>> Cdp::connect(std::string url, cdp::Timings timings) {
  if (!cdp::loopback_endpoint(url)) co_return std::unexpected("the browser endpoint is not on this Mac");
  const auto parsed = base::url::parse(url);
  const auto port = parsed->port.value_or(0);
  std::string target = parsed->pathname();
  if (parsed->query) target += "?" + *parsed->query;

  const auto strand = base::async::detail::own_strand(co_await asio::this_coro::executor);
  auto socket = std::make_shared<Socket>(strand);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const auto failure = co_await open(*socket, endpoint, *parsed->host + ":" + std::to_string(port), target, timings.connect);
  if (failure == beast::error::timeout) co_return std::unexpected("the browser did not answer");
  if (failure) co_return std::unexpected("the browser refused the connection: " + failure.message());
  // The closing handshake, when this side ends first, is bounded too.
  socket->set_option(websocket::stream_base::timeout{timings.connect, websocket::stream_base::none(), false});

  auto shared = std::make_shared<Shared>();
  auto [outbox, queued] = base::async::unbounded_channel<std::string>();
  asio::co_spawn(strand, write_loop(socket, std::move(queued)), asio::detached);
  asio::co_spawn(strand, read_loop(socket, shared), asio::detached);
  co_return std::make_shared<Cdp>(std::move(outbox), std::move(shared), timings);
}

Cdp::Cdp(base::async::UnboundedSender<std::string> outbox, std::shared_ptr<Shared> shared, cdp::Timings timings)
    : outbox_(std::move(outbox)), shared_(std::move(shared)), timings_(timings) {}

Cdp::~Cdp() = default;

bool Cdp::closed() const { return shared_->closed.load(); }

base::async::BroadcastReceiver<cdp::SharedEvent> Cdp::subscribe() const { return shared_->events.subscribe(); }

void Cdp::send(std::string method, nlohmann::json params, std::optional<std::string> session) {
  (void)outbox_.send(request_text(take_id(), method, params, session));
}

asio::awaitable<cdp::Outcome> Cdp::call(std::string method, nlohmann::json params, std::optional<std::string> session,
                                        std::optional<std::chrono::milliseconds> limit) {
  return exchange(std::move(method), std::move(params), std::move(session), limit.value_or(timings_.answer));
}

asio::awaitable<cdp::Outcome> Cdp::exchange(std::string method, nlohmann::json params, std::optional<std::string> session,
                                            std::chrono::milliseconds limit) {
  const std::uint64_t id = take_id();
  auto [slot, reply] = base::async::oneshot<cdp::Outcome>();
  // The reader marks the end under this lock before it fails the waiters, so a waiter is either
  // registered in time to be failed or sees the end here: none waits for a reply that cannot come.
  const bool registered = [&] {
    std::lock_guard held(shared_->lock);
    if (shared_->closed.load()) return false;
    shared_->pending.emplace(id, std::move(slot));
    return true;
  }();
  if (!registered) co_return std::unexpected(std::string(kClosed));
  // However the wait ends (a reply, the limit, the caller giving up), no waiter is left behind.
  struct Forget {
    std::shared_ptr<Shared> shared;
    std::uint64_t id;
    ~Forget() {
      std::lock_guard held(shared->lock);
      shared->pending.erase(id);
    }
  } forget{shared_, id};
  if (!outbox_.send(request_text(id, method, params, session))) co_return std::unexpected(std::string(kClosed));
  auto outcome = co_await reply.receive_until(std::chrono::steady_clock::now() + limit);
  if (!outcome) co_return std::unexpected("the browser did not answer " + method);
  if (!*outcome) co_return std::unexpected(std::string(kClosed));
  co_return std::move(**outcome);
}

}  // namespace relay::browser
