/*
 * Moves messages between the browser's pipe and the connected clients, with the Router deciding
 * where each goes. serve reads the browser, accept_clients takes connections, and each client has
 * one task reading and another writing. Readers never write to a stream: they pass the Router's
 * result to Keeper::apply, which puts texts on queues that the writer tasks empty. The tasks share
 * the Keeper without a lock because they run on one strand.
 */
#include "relay/browser/keeper/serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/net/peer_credentials.hpp"
#include "relay/browser/keeper/router.hpp"

namespace relay::browser::keeper {

namespace {

namespace asio = boost::asio;
using Acceptor = asio::local::stream_protocol::acceptor;

// Makes a failed accept return its error code as a value instead of throwing, so that the accept
// loop can choose between ending and trying again.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A failed accept (out of descriptors, say) is tried again after this pause rather than at once.
constexpr std::chrono::milliseconds kAcceptPause{100};

// A text for a client, or nothing: the keeper lets the client go.
using Outgoing = std::optional<std::string>;

// What the keeper's tasks share; used on the keeper's strand only.
struct Keeper {
  explicit Keeper(asio::any_io_executor strand, base::async::UnboundedSender<std::string> browser)
      : strand(std::move(strand)), browser(std::move(browser)) {}

  // Drops are queued last, behind the texts of the same step, so a client still gets what was
  // addressed to it before its stream is ended. A client no longer in the map is skipped.
  void apply(Routed routed) {
    for (auto& text : routed.to_browser) browser.send(std::move(text));
    for (auto& [client, text] : routed.to_clients) {
      if (const auto found = clients.find(client); found != clients.end()) found->second.send(std::move(text));
    }
    for (const auto client : routed.dropped) {
      if (const auto found = clients.find(client); found != clients.end()) found->second.send(std::nullopt);
    }
  }

  void end_client(ClientId client) {
    // The router is told first, so that its detach command reaches the browser's queue; then the
    // client's own queue entry goes.
    apply(router.disconnect(client));
    clients.erase(client);
  }

  const asio::any_io_executor strand;
  base::async::UnboundedSender<std::string> browser;
  Router router;
  std::map<ClientId, base::async::UnboundedSender<Outgoing>> clients;
  std::vector<base::async::TaskHandle> tasks;  // the connections', finished ones included until the next
  ClientId next_client = 1;
};

// The one place that writes to the browser's pipe: each text is written to its end before the next
// is taken, so messages of different clients cannot mix.
asio::awaitable<void> write_browser(MessageStream to_browser, base::async::UnboundedReceiver<std::string> queue) {
  for (;;) {
    auto text = co_await queue.receive();
    if (!text) co_return;
    const bool written = co_await to_browser.write(*text);
    if (!written) co_return;
  }
}

asio::awaitable<void> write_client(std::shared_ptr<MessageStream> stream, base::async::UnboundedReceiver<Outgoing> queue) {
  for (;;) {
    auto text = co_await queue.receive();
    // The outer optional is empty when the queue has no more to give; the inner one is empty when
    // apply asked for the client to be let go. Both end the stream, while a failed write returns
    // without doing so.
    if (!text || !*text) break;
    const bool written = co_await stream->write(**text);
    if (!written) co_return;
  }
  stream->end();
}

// One client from its first message to its end; the writer goes with it, since a client that has gone
// reads nothing more.
asio::awaitable<void> serve_client(std::shared_ptr<Keeper> keeper, ClientId client, std::shared_ptr<MessageStream> stream,
                                   base::async::UnboundedReceiver<Outgoing> queue) {
  auto writer = base::async::spawn_beside(keeper->strand, write_client(stream, std::move(queue)));
  for (;;) {
    auto message = co_await stream->read();
    if (!message) break;
    keeper->apply(keeper->router.from_client(client, *message));
  }
  // Comes before the wait for the writer: other tasks can run during that wait, and by then
  // nothing should be routed to this client.
  keeper->end_client(client);
  writer.abort();
  co_await writer.join();
}

void add_client(const std::shared_ptr<Keeper>& keeper, MessageStream stream) {
  // Finished tasks are cleared out only here, so the list can hold ended connections until the
  // next client comes.
  std::erase_if(keeper->tasks, [](const base::async::TaskHandle& task) { return task.finished(); });
  const auto client = keeper->next_client++;
  auto [sender, queue] = base::async::unbounded_channel<Outgoing>();
  // The queue is registered and the router told before serve_client starts, since the router
  // ignores messages from a client it does not know.
  keeper->clients.emplace(client, std::move(sender));
  keeper->apply(keeper->router.connect(client));
  // Shared because the reading task and the writing task both use the stream, and either may
  // finish first.
  auto shared_stream = std::make_shared<MessageStream>(std::move(stream));
  keeper->tasks.push_back(
      base::async::spawn_beside(keeper->strand, serve_client(keeper, client, std::move(shared_stream), std::move(queue))));
}

asio::awaitable<void> accept_clients(std::shared_ptr<Keeper> keeper, base::fs::UniqueFd listener) {
  Acceptor acceptor(keeper->strand, asio::local::stream_protocol(), listener.release());
  for (;;) {
    auto [failure, socket] = co_await acceptor.async_accept(kTuple);
    // An aborted accept means the loop is being stopped. Other failures may pass, so they only
    // pause it and the listener stays open.
    if (failure == asio::error::operation_aborted) co_return;
    if (failure) {
      co_await base::async::sleep_for(kAcceptPause);
      continue;
    }
    // The descriptor is owned from here on, so that leaving this round early, for a foreign peer
    // or a stream that cannot be opened, does not leak it.
    base::fs::UniqueFd fd(socket.release());
    if (!base::net::peer_is_own_user(fd.get())) continue;
    auto stream = MessageStream::open(keeper->strand, std::move(fd), kClientMessageLimit);
    if (stream) add_client(keeper, std::move(*stream));
  }
}

}  // namespace

asio::awaitable<void> serve(base::fs::UniqueFd listener, MessageStream to_browser, MessageStream from_browser) {
  const auto strand = co_await asio::this_coro::executor;
  auto [browser, queue] = base::async::unbounded_channel<std::string>();
  auto keeper = std::make_shared<Keeper>(strand, std::move(browser));
  // The connections' tasks hold the keeper: however this ends, they are stopped, so none outlives it.
  struct StopConnections {
    Keeper& keeper;
    // Covers the case where serve is destroyed while suspended and never reaches the lines after
    // its loop. A destructor cannot co_await, so the tasks are aborted but not joined here.
    ~StopConnections() {
      for (auto& task : keeper.tasks) task.abort();
      keeper.tasks.clear();
    }
  } stop{*keeper};
  auto writer = base::async::spawn_beside(strand, write_browser(std::move(to_browser), std::move(queue)));
  auto accepting = base::async::spawn_beside(strand, accept_clients(keeper, std::move(listener)));
  for (;;) {
    auto message = co_await from_browser.read();
    if (!message) break;
    keeper->apply(keeper->router.from_browser(*message));
  }
  // Accepting has to be over before the connections are joined: add_client changes the task list,
  // which would invalidate the loop below while it is suspended. The browser's writer goes last,
  // after the tasks that feed its queue.
  accepting.abort();
  co_await accepting.join();
  for (auto& task : keeper->tasks) task.abort();
  for (const auto& task : keeper->tasks) co_await task.join();
  writer.abort();
  co_await writer.join();
}

}  // namespace relay::browser::keeper
