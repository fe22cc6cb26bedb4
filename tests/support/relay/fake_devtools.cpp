/*
 * Listens on a Unix socket and plays the browser's side from coroutines on a runtime of its own.
 * For each connection one coroutine reads commands, records them and queues replies, while a
 * second writes the queue out. Events and the end of a connection go through the same queue, so a
 * single writer keeps them all in order. lock_ guards the commands, scripts, targets and
 * connection list, which the test's thread shares with the coroutines.
 */
#include "tests/support/relay/fake_devtools.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/http/listener.hpp"
#include "base/json/write.hpp"
#include "relay/browser/message_stream.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_support {

namespace {

namespace asio = boost::asio;
using relay::browser::MessageStream;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMessageLimit = 1 << 28;

// A text to send, or nothing for the end of the connection.
using Outgoing = std::optional<std::string>;

asio::awaitable<void> write_loop(std::shared_ptr<MessageStream> stream, base::async::UnboundedReceiver<Outgoing> outgoing) {
  for (;;) {
    auto next = co_await outgoing.receive();
    // Stops when the queue gives nothing more or when the empty marker comes, by which time the
    // texts queued ahead of it have been written.
    if (!next || !*next) break;
    const bool written = co_await stream->write(**next);
    if (!written) co_return;
  }
  // As when the browser ends: the keeper's connections end both ways.
  stream->end();
}

}  // namespace

// Members are destroyed in reverse order: the runtime and its coroutines go first, and the folder
// holding the socket last.
struct FakeDevtools::Server {
  TempDir folder;
  std::filesystem::path socket = folder / "devtools.sock";
  base::async::Runtime runtime{2};
};

// Owned by its serve coroutine. The fake lists only weak pointers, so an expired one means that
// the connection has ended.
struct FakeDevtools::Connection {
  base::async::UnboundedSender<Outgoing> out;

  // Coroutines of their own rather than capturing lambdas, whose captures could end before they do.
  static asio::awaitable<void> accept(FakeDevtools* fake, base::fs::UniqueFd listening) {
    const auto executor = co_await asio::this_coro::executor;
    asio::local::stream_protocol::acceptor acceptor(executor, asio::local::stream_protocol(), listening.release());
    for (;;) {
      auto [failure, socket] = co_await acceptor.async_accept(kTuple);
      if (failure) co_return;
      // release takes the descriptor out of the Asio socket, which leaves the UniqueFd as its one
      // owner.
      auto stream = MessageStream::open(executor, base::fs::UniqueFd(socket.release()), kMessageLimit);
      if (!stream) continue;
      auto [sender, outgoing] = base::async::unbounded_channel<Outgoing>();
      auto connection = std::make_shared<Connection>(Connection{std::move(sender)});
      {
        std::lock_guard held(fake->lock_);
        // Listed before serve starts: an event emitted in between waits in the queue until the
        // writer runs.
        fake->connections_.push_back(connection);
      }
      fake->connected_.notify_all();
      base::async::spawn(executor, serve(fake, connection, std::make_shared<MessageStream>(std::move(*stream)),
                                         std::move(outgoing)))
          .detach();
    }
  }

  static asio::awaitable<void> serve(FakeDevtools* fake, std::shared_ptr<Connection> connection,
                                     std::shared_ptr<MessageStream> stream, base::async::UnboundedReceiver<Outgoing> outgoing) {
    auto writer = base::async::spawn_beside(co_await asio::this_coro::executor, write_loop(stream, std::move(outgoing)));
    for (;;) {
      auto text = co_await stream->read();
      if (!text) break;
      // With exceptions turned off, bad JSON parses to a discarded value. That is no object
      // either, so it is skipped without record or reply.
      auto command = nlohmann::json::parse(*text, nullptr, false);
      if (!command.is_object()) continue;
      // Recorded before the reply is queued, so a client that has its answer will find the command
      // in commands().
      fake->record(command);
      if (auto answer = fake->reply(command)) {
        (*answer)["id"] = command.value("id", nlohmann::json());
        connection->out.send(base::json::dump(*answer));
      }
    }
    // The client has gone: what it was still to be sent goes nowhere.
    connection->out.send(std::nullopt);
    co_await writer.join();
    // Under the lock, so that the fake, which waits for its connections' ends, outlives this one.
    std::lock_guard held(fake->lock_);
    // Dropped before the notify. As a parameter it would live until the coroutine's frame goes,
    // and the waiting destructor could find it unexpired.
    connection.reset();
    fake->connected_.notify_all();
  }
};

FakeDevtools::FakeDevtools() : server_(std::make_unique<Server>()) {
  auto listener = base::http::Listener::bind_unix(server_->socket);
  if (!listener) throw std::runtime_error("the fake browser cannot listen: " + listener.error().message());
  base::async::spawn(server_->runtime.executor(), Connection::accept(this, listener->release())).detach();
}

// A connection still open when the runtime goes would leave its writer waiting on its queue for good, so
// every connection ends first.
FakeDevtools::~FakeDevtools() {
  disconnect();
  std::unique_lock held(lock_);
  // An empty list passes at once, so a fake nobody connected to is destroyed without delay.
  connected_.wait_for(held, std::chrono::seconds(10), [&] {
    return std::ranges::none_of(connections_, [](const auto& weak) { return !weak.expired(); });
  });
}

const std::filesystem::path& FakeDevtools::socket() const { return server_->socket; }

void FakeDevtools::publish(const std::filesystem::path& browser_folder) const {
  std::filesystem::create_directories(browser_folder);
  // Replaces the folder's mode with 0700, whatever it was.
  std::filesystem::permissions(browser_folder, std::filesystem::perms::owner_all);
  const auto link = browser_folder / "devtools.sock";
  std::error_code ignored;
  // Clears a link left by an earlier publish. Failure is not reported here, but create_symlink
  // throws if the name is still taken.
  std::filesystem::remove(link, ignored);
  std::filesystem::create_symlink(socket(), link);
}

void FakeDevtools::answer(const std::string& method, Script script) {
  std::lock_guard held(lock_);
  // A later script for the same method replaces the earlier one.
  scripts_[method] = std::move(script);
}

void FakeDevtools::answer_result(const std::string& method, nlohmann::json result) {
  answer(method, [result = std::move(result)](const nlohmann::json&) {
    return std::optional<nlohmann::json>(nlohmann::json{{"result", result}});
  });
}

void FakeDevtools::silence(const std::string& method) {
  // A script that returns nothing differs from having no script, which gets the default reply.
  answer(method, [](const nlohmann::json&) { return std::optional<nlohmann::json>(); });
}

void FakeDevtools::add_target(std::string target_id, std::string context_id) {
  std::lock_guard held(lock_);
  targets_.push_back({{"targetId", std::move(target_id)}, {"browserContextId", std::move(context_id)}, {"type", "page"}});
}

std::optional<nlohmann::json> FakeDevtools::reply(const nlohmann::json& command) {
  const auto method = command.value("method", "");
  Script script;
  nlohmann::json targets;
  {
    // Script and targets are copied and the lock released before the script runs, so a script may
    // itself call answer or commands.
    std::lock_guard held(lock_);
    if (const auto found = scripts_.find(method); found != scripts_.end()) script = found->second;
    targets = targets_;
  }
  if (script) return script(command);
  const auto params = command.value("params", nlohmann::json::object());
  nlohmann::json result = nlohmann::json::object();
  if (method == "Browser.getVersion") {
    result = {{"product", "HeadlessChrome/156.0.8078.159"}};
  } else if (method == "Target.attachToTarget") {
    // Target "T1" gets "session-T1", so a test can work out the session name beforehand.
    result = {{"sessionId", "session-" + params.value("targetId", "")}};
  } else if (method == "Target.getTargets") {
    result = {{"targetInfos", targets}};
  }
  return nlohmann::json{{"result", result}};
}

void FakeDevtools::record(const nlohmann::json& command) {
  {
    std::lock_guard held(lock_);
    commands_.push_back(command);
  }
  arrived_.notify_all();
}

std::vector<std::shared_ptr<FakeDevtools::Connection>> FakeDevtools::open_connections() const {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard held(lock_);
  for (const auto& weak : connections_) {
    // Ended connections stay in the list and are passed over here.
    if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  return open;
}

void FakeDevtools::emit(const nlohmann::json& message) { emit_text(base::json::dump(message)); }

void FakeDevtools::emit_text(std::string text) {
  {
    std::unique_lock held(lock_);
    // If nobody connects in ten seconds, the loop below finds no connection and the text goes
    // nowhere.
    connected_.wait_for(held, std::chrono::seconds(10), [&] {
      return std::ranges::any_of(connections_, [](const auto& weak) { return !weak.expired(); });
    });
  }
  // open_connections takes lock_ itself, so the block above must have let go of it.
  for (const auto& connection : open_connections()) connection->out.send(text);
}

void FakeDevtools::disconnect() {
  // The marker queues behind texts already waiting, so those are still written.
  for (const auto& connection : open_connections()) connection->out.send(std::nullopt);
}

std::vector<nlohmann::json> FakeDevtools::commands() const {
  std::lock_guard held(lock_);
  return commands_;
}

std::vector<nlohmann::json> FakeDevtools::commands(std::string_view method) const {
  std::vector<nlohmann::json> found;
  for (auto& command : commands()) {
    if (command.value("method", "") == method) found.push_back(std::move(command));
  }
  return found;
}

std::vector<nlohmann::json> FakeDevtools::wait_for(std::string_view method, std::size_t count) const {
  std::unique_lock held(lock_);
  const auto enough = [&] {
    std::size_t seen = 0;
    // The comparison adds 1 for each match and 0 otherwise.
    for (const auto& command : commands_) seen += command.value("method", "") == method;
    return seen >= count;
  };
  arrived_.wait_for(held, std::chrono::seconds(10), enough);
  // commands() locks again, and a std::mutex must not be locked twice by one thread. After a
  // timeout the result may hold fewer than `count`.
  held.unlock();
  return commands(method);
}

}  // namespace test_support
