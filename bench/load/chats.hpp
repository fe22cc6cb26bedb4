#pragma once
// The run's set-up on the client threads: tasks whose failure ends the run, the chats made over a
// connection of their own, and a thread per lane.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/service_home.hpp"
#include "bench/load/run.hpp"
#include "bench/load/wire.hpp"

namespace bench::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using nlohmann::json;

inline void spawn_checked(asio::any_io_executor executor, asio::awaitable<void> task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      fail(std::string("client: ") + e.what());
    }
  });
}

// The chats, made over one connection of their own that then leaves.
inline std::vector<std::string> make_chats(Run& run, const fs::path& work) {
  std::vector<std::string> chats;
  std::atomic<bool> done{false};
  spawn_checked(run.lane(0).context.get_executor(), [&]() -> asio::awaitable<void> {
    auto socket = co_await open_socket(run.port, run.key);
    beast::flat_buffer buffer;
    for (int n = 0; n < run.settings.chats; ++n) {
      const auto id = "c" + std::to_string(n);
      auto create = command("create_session", "", id);
      create.erase("sessionId");
      create["cwd"] = work.string();
      co_await send(*socket, create);
      for (;;) {
        co_await socket->async_read(buffer, asio::use_awaitable);
        const auto message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        buffer.consume(buffer.size());
        if (text_of(message, "type") != "response" || text_of(message, "requestId") != id) continue;
        if (!message.value("ok", false)) fail("a chat was not made: " + message.dump());
        chats.push_back(message["data"].at("sessionId").get<std::string>());
        break;
      }
    }
    co_await socket->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    done.store(true);
    done.notify_all();
  }());
  done.wait(false);
  return chats;
}

// A thread for each lane, running its context until the context runs out of work.
struct Threads {
  std::vector<std::thread> running;
  explicit Threads(const std::vector<std::unique_ptr<Lane>>& lanes) {
    for (const auto& lane : lanes) running.emplace_back([&context = lane->context] { context.run(); });
  }
  ~Threads() {
    for (auto& thread : running) thread.join();
  }
};

}  // namespace bench::load
