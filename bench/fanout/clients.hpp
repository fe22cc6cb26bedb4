#pragma once
// The load: N WebSocket clients of one relay, on a few threads, and the book of when each numbered
// delta was published and when it reached each client. A client is ready once the relay has it as a
// follower of the chat (our relay: its subscription answered; the peer: its upgrade done), and it
// ends after the last delta. The clients are the instrument, so they cost little per message: each
// thread runs an io_context of its own (no strands, no wake-ups across threads) and the sockets are
// bare (no deadline bookkeeping on every read).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/fanout/transcript.hpp"

namespace bench::fanout {

namespace asio = boost::asio;
namespace beast = boost::beast;

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "ws_fanout: %s\n", what.c_str());
  std::exit(1);
}

// Deltas are numbered from 1 to `last`; every client notes the latency of each.
class Book {
 public:
  Book(int clients, std::uint64_t last)
      : clients_(clients), last_(last), published_(last + 1), arrivals_(last + 1),
        latency_us_(static_cast<std::size_t>(clients) * (last + 1)) {}

  int clients() const { return clients_; }
  std::uint64_t last() const { return last_; }

  void published(std::uint64_t seq) { published_[seq].store(now_ns(), std::memory_order_release); }
  std::int64_t published_at(std::uint64_t seq) const { return published_[seq].load(std::memory_order_acquire); }

  void arrived(int client, std::uint64_t seq, std::int64_t at) {
    if (seq == 0 || seq > last_) fail("a delta numbered " + std::to_string(seq));
    latency_us_[index(client, seq)] = static_cast<float>(at - published_at(seq)) / 1000.0f;
    if (arrivals_[seq].fetch_add(1, std::memory_order_acq_rel) + 1 == clients_) arrivals_[seq].notify_all();
  }

  // Returns once every client has had delta `seq`.
  void wait_for_all(std::uint64_t seq) {
    for (int count; (count = arrivals_[seq].load(std::memory_order_acquire)) < clients_;) arrivals_[seq].wait(count);
  }

  int arrivals(std::uint64_t seq) const { return arrivals_[seq].load(); }
  // The first delta up to `seq` that some client has not had; `seq` when all had every one.
  std::uint64_t first_incomplete(std::uint64_t seq) const {
    for (std::uint64_t n = 1; n < seq; ++n)
      if (arrivals(n) < clients_) return n;
    return seq;
  }
  float latency_us(int client, std::uint64_t seq) const { return latency_us_[index(client, seq)]; }

 private:
  std::size_t index(int client, std::uint64_t seq) const {
    return static_cast<std::size_t>(client) * (last_ + 1) + seq;
  }

  int clients_;
  std::uint64_t last_;
  std::vector<std::atomic<std::int64_t>> published_;
  std::vector<std::atomic<int>> arrivals_;
  std::vector<float> latency_us_;
};

struct Target {
  std::uint16_t port = 0;
  std::string path;         // "/ws" or the peer's "/"
  std::string bearer;       // the local key, when the relay asks for one
  bool subscribes = false;  // the client asks for the chat's transcript first
};

// The number of a transcript delta message, none (0) for any other message. The members come sorted
// ("ops" or "snapshot" around "seq", then "sessionId", "type") and the benchmark's texts hold no quote.
// (memmem, not string_view::find: that one stops at every quote of the text, the needles' first byte.)
inline const char* find(std::string_view text, std::string_view needle) {
  return static_cast<const char*>(::memmem(text.data(), text.size(), needle.data(), needle.size()));
}

inline std::uint64_t delta_number(std::string_view text) {
  if (find(text, R"("type":"transcript_delta")") == nullptr) return 0;
  const char* at = find(text, R"("seq":)");
  return at == nullptr ? 0 : std::strtoull(at + 6, nullptr, 10);
}

class Clients {
 public:
  Clients(Target target, Book& book, int threads) : target_(std::move(target)), book_(book), threads_(threads) {}
  ~Clients() {
    for (auto& thread : threads_running_) thread.join();
  }

  void start() {
    for (int n = 0; n < threads_; ++n) contexts_.push_back(std::make_unique<asio::io_context>(1));
    for (int client = 0; client < book_.clients(); ++client) {
      auto& context = *contexts_[static_cast<std::size_t>(client % threads_)];
      asio::co_spawn(context, run(client), [](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          fail(std::string("client: ") + e.what());
        }
      });
    }
    for (auto& context : contexts_) threads_running_.emplace_back([&context = *context] { context.run(); });
  }

  void wait_until_ready() {
    for (int count; (count = ready_.load()) < book_.clients();) ready_.wait(count);
  }

 private:
  void note_ready() {
    if (ready_.fetch_add(1) + 1 == book_.clients()) ready_.notify_all();
  }

  asio::awaitable<void> run(int client) {
    beast::websocket::stream<asio::ip::tcp::socket> socket(co_await asio::this_coro::executor);
    co_await socket.next_layer().async_connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), target_.port),
                                               asio::use_awaitable);
    socket.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
    socket.set_option(beast::websocket::stream_base::decorator([bearer = target_.bearer](auto& request) {
      if (!bearer.empty()) request.set(beast::http::field::authorization, "Bearer " + bearer);
    }));
    co_await socket.async_handshake("127.0.0.1:" + std::to_string(target_.port), target_.path, asio::use_awaitable);
    if (target_.subscribes) {
      const auto command =
          nlohmann::json{{"type", "subscribe_transcript"}, {"sessionId", kChat}, {"requestId", "watch"}}.dump();
      co_await socket.async_write(asio::buffer(command), asio::use_awaitable);
    } else {
      note_ready();
    }
    beast::flat_buffer buffer;
    for (;;) {
      co_await socket.async_read(buffer, asio::use_awaitable);
      const auto at = now_ns();
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (const auto seq = delta_number(text)) {
        book_.arrived(client, seq, at);
        if (seq == book_.last()) break;
      } else if (find(text, R"("type":"response")") != nullptr) {
        if (find(text, R"("ok":true)") == nullptr) fail("subscription refused: " + std::string(text));
        note_ready();
      }
      buffer.consume(buffer.size());
    }
    // The relays are stopped right after: no close handshake to wait for.
    socket.next_layer().close();
  }

  Target target_;
  Book& book_;
  int threads_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::atomic<int> ready_{0};
  std::vector<std::thread> threads_running_;
};

}  // namespace bench::fanout
