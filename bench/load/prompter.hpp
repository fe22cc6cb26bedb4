#pragma once
// A chat's prompter: the one connection that prompts the chat, again as soon as its last turns ended.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/load/run.hpp"
#include "bench/load/wire.hpp"

namespace bench::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One chat's prompter: prompts its chat (a round of --queue prompts), waits for the prompts' answers and
// their turns' ends, and prompts again, until the run's time is up or the chat had the run's number of
// turns.
struct Prompter {
  Run& run;
  Lane& lane;
  std::string chat;
  int number = 0;
  Clock::time_point until;
  asio::steady_timer go;
  std::atomic<int> ended_turns{0};
  bool closing = false;  // its time is up and its last turn ended

  Prompter(Run& run, Lane& lane, std::string chat, int number)
      : run(run), lane(lane), chat(std::move(chat)), number(number), go(lane.context) {
    go.expires_at(Clock::time_point::max());
  }

  asio::awaitable<void> prompt() {
    try {
      auto socket = co_await open_socket(run.port, run.key);
      const auto subscription = command("subscribe_transcript", chat, "w");
      co_await send(*socket, subscription);
      beast::flat_buffer buffer;
      const auto next = [&]() -> asio::awaitable<json> {
        co_await socket->async_read(buffer, asio::use_awaitable);
        lane.count(buffer.size());
        auto message = worth_reading(buffer);
        buffer.consume(buffer.size());
        co_return message;
      };
      for (;;) {
        const auto message = co_await next();
        if (text_of(message, "type") == "response" && text_of(message, "requestId") == "w") break;
      }
      run.ready.add();
      // The go timer is cancelled when every connection is ready; the prompting starts then. Reading
      // waits meanwhile: the prompter's only messages are its chat's and those for every client.
      boost::system::error_code ignored;
      co_await go.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      const int turns = run.settings.turns;
      for (int turn = 1; Clock::now() < until && (turns == 0 || turn <= turns);) {
        // A round of prompts sent at once: the first starts a turn, the others wait in the chat's queue
        // as follow-ups, each a turn of its own after it. A queue of many makes a chat long sooner.
        const int round = turns == 0 ? run.settings.queue : std::min(run.settings.queue, turns - turn + 1);
        std::set<std::string> unanswered;
        for (int k = turn; k < turn + round; ++k) {
          const auto id = "p" + std::to_string(k);
          auto prompt = command("prompt", chat, id);
          prompt["message"] = "Turn " + std::to_string(k) + " of chat " + std::to_string(number) +
                              ": tell me about the load on this service, please.";
          prompt["streamingBehavior"] = "followUp";  // queued behind a running turn, never refused as busy
          co_await send(*socket, prompt);
          run.prompts_sent.fetch_add(1);
          unanswered.insert(id);
        }
        turn += round;
        int started = 0, ended = 0;  // a refused prompt starts no turn
        while (!unanswered.empty() || ended < started) {
          const auto message = co_await next();
          if (text_of(message, "type") == "response" && unanswered.erase(text_of(message, "requestId")) == 1) {
            if (message.value("ok", false)) {
              run.prompts_answered.fetch_add(1);
              ++started;
            } else {
              run.prompts_refused.fetch_add(1);
              run.note("a prompt was refused: " + message.dump());
            }
          } else if (ended_chat(message) == chat) {
            ++ended;
            run.turns_ended.fetch_add(1);
            ended_turns.fetch_add(1);
          }
        }
      }
      run.stopped_prompting();
      closing = true;
      co_await socket->async_close(beast::websocket::close_code::normal, asio::use_awaitable);
    } catch (const std::exception& e) {
      if (!closing) run.dropped.fetch_add(1);
      run.note(std::string(closing ? "a prompter's close ended: " : "a prompter ended: ") + e.what());
    }
    run.finished.add();
  }
};

}  // namespace bench::load
