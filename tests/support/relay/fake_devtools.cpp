#include "tests/support/relay/fake_devtools.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <fstream>
#include <utility>

#include "base/async/unbounded_channel.hpp"
#include "base/http/response.hpp"
#include "base/http/websocket.hpp"
#include "base/json/write.hpp"

namespace test_support {

namespace {

namespace asio = boost::asio;
constexpr const char* kPath = "/devtools/browser/fake";

// A text to send, or nothing for the close.
using Outgoing = std::optional<std::string>;

asio::awaitable<void> write_loop(base::http::WebSocket socket, base::async::UnboundedReceiver<Outgoing> outgoing) {
  for (;;) {
    auto next = co_await outgoing.receive();
    if (!next || !*next) {
      (void)co_await socket.close();
      co_return;
    }
    if (!co_await socket.send_text(std::move(**next))) co_return;
  }
}

}  // namespace

struct FakeDevtools::Connection {
  base::async::UnboundedSender<Outgoing> out;

  // Coroutines of their own rather than capturing lambdas, whose captures could end before they do.
  //
  // The connection is known before the upgrade's answer goes out: the client counts itself connected
  // once it has that answer, and what the test sends from then on must wait for this connection in its
  // queue rather than find no connection to go to.
  static asio::awaitable<base::http::Response> accept(FakeDevtools* fake) {
    auto [sender, outgoing] = base::async::unbounded_channel<Outgoing>();
    auto connection = std::make_shared<Connection>(Connection{std::move(sender)});
    {
      std::lock_guard held(fake->lock_);
      fake->connections_.push_back(connection);
    }
    // Shared, as the session must be copyable; it runs once and takes the queue.
    auto queued = std::make_shared<base::async::UnboundedReceiver<Outgoing>>(std::move(outgoing));
    co_return base::http::accept_websocket(1 << 24, [fake, connection, queued](base::http::WebSocket socket) {
      return serve(std::move(socket), fake, connection, std::move(*queued));
    });
  }

  static asio::awaitable<void> serve(base::http::WebSocket socket, FakeDevtools* fake,
                                     std::shared_ptr<Connection> connection,
                                     base::async::UnboundedReceiver<Outgoing> outgoing) {
    asio::co_spawn(co_await asio::this_coro::executor, write_loop(socket, std::move(outgoing)), asio::detached);
    for (;;) {
      auto frame = co_await socket.read();
      if (!frame || frame->kind == base::http::FrameKind::close) co_return;
      if (frame->kind != base::http::FrameKind::text) continue;
      auto command = nlohmann::json::parse(frame->data, nullptr, false);
      if (!command.is_object()) continue;
      fake->record(command);
      if (auto answer = fake->reply(command)) {
        (*answer)["id"] = command.value("id", nlohmann::json());
        connection->out.send(base::json::dump(*answer));
      }
    }
  }
};

FakeDevtools::FakeDevtools() {
  base::http::Router table;
  (void)table.add_websocket(kPath, [this](base::http::Request&) { return Connection::accept(this); });
  service_ = std::make_unique<http::FakeService>(std::move(table));
}

std::uint16_t FakeDevtools::port() const { return service_->port(); }

std::string FakeDevtools::endpoint() const { return "ws://127.0.0.1:" + std::to_string(port()) + kPath; }

void FakeDevtools::publish(const std::filesystem::path& profile) const {
  std::filesystem::create_directories(profile);
  std::ofstream(profile / "DevToolsActivePort") << port() << "\n" << kPath << "\n";
}

void FakeDevtools::answer(const std::string& method, Script script) {
  std::lock_guard held(lock_);
  scripts_[method] = std::move(script);
}

void FakeDevtools::answer_result(const std::string& method, nlohmann::json result) {
  answer(method, [result = std::move(result)](const nlohmann::json&) {
    return std::optional<nlohmann::json>(nlohmann::json{{"result", result}});
  });
}

void FakeDevtools::silence(const std::string& method) {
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
    if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  return open;
}

void FakeDevtools::emit(const nlohmann::json& message) { emit_text(base::json::dump(message)); }

void FakeDevtools::emit_text(std::string text) {
  for (const auto& connection : open_connections()) connection->out.send(text);
}

void FakeDevtools::disconnect() {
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
    for (const auto& command : commands_) seen += command.value("method", "") == method;
    return seen >= count;
  };
  arrived_.wait_for(held, std::chrono::seconds(10), enough);
  held.unlock();
  return commands(method);
}

}  // namespace test_support
