#pragma once
// A follower of chats: subscribes to their transcripts and reads, counting the turns it saw end.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/load/run.hpp"
#include "bench/load/wire.hpp"

namespace bench::load {

namespace asio = boost::asio;
namespace beast = boost::beast;

// One follower: subscribes to its chats' transcripts, then reads until it is told to leave, counting
// the turns it saw end in each chat.
struct Follower {
  Follower(Run& run, Lane& lane, std::vector<std::string> chats) : run(run), lane(lane), chats(std::move(chats)) {}

  Run& run;
  Lane& lane;
  std::vector<std::string> chats;
  std::map<std::string, int> turns_seen;  // on the follower's strand until it ended
  Count seen_total;
  std::unique_ptr<Socket> socket;
  Count ended;
  std::map<std::string, long long>* kinds = nullptr;  // the first follower's messages by type

  asio::awaitable<void> follow() {
    try {
      socket = co_await open_socket(run.port, run.key);
      for (std::size_t i = 0; i < chats.size(); ++i) {
        const auto subscription = command("subscribe_transcript", chats[i], "w" + std::to_string(i));
        co_await send(*socket, subscription);
      }
      std::size_t answered = 0;
      beast::flat_buffer buffer;
      for (;;) {
        co_await socket->async_read(buffer, asio::use_awaitable);
        lane.count(buffer.size());
        if (kinds) count_kind(*kinds, buffer);
        const auto message = worth_reading(buffer);
        buffer.consume(buffer.size());
        if (text_of(message, "type") == "response") {
          if (!message.value("ok", false)) fail("a subscription was refused: " + message.dump());
          if (++answered == chats.size()) run.ready.add();
        } else if (const auto chat = ended_chat(message); !chat.empty()) {
          ++turns_seen[chat];
          seen_total.add();
        }
      }
    } catch (const std::exception& e) {
      if (!run.leaving.load()) {
        run.dropped.fetch_add(1);
        run.note(std::string("a follower ended: ") + e.what());
      }
    }
    ended.add();
  }

  // Closes the socket from its strand; the read in progress then ends.
  void leave() {
    asio::post(socket->get_executor(), [this] {
      socket->async_close(beast::websocket::close_code::normal, [](beast::error_code) {});
    });
  }
};

}  // namespace bench::load
