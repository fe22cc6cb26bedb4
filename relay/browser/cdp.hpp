#pragma once
// The client of the browser's DevTools protocol: one connection to the browser through its keeper's
// socket (keeper/run.hpp), numbered requests matched back to their callers, and everything the browser
// sends unasked fanned out as events. Pages have no connections of their own: a command or event of a
// page carries the page's session id on this same connection. The client never reconnects; once the
// connection has ended it stays closed, and only a new launch brings a new client.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/async/broadcast.hpp"
#include "base/async/unbounded_channel.hpp"

namespace relay::browser {

namespace cdp {

// One message the browser sent without being asked.
struct Event {
  std::string method;
  std::optional<std::string> session;  // the page's session; absent for browser-level events
  nlohmann::json params;               // null when the message had none
};
using SharedEvent = std::shared_ptr<const Event>;

// The event every subscriber gets once when the connection has ended.
inline constexpr std::string_view kDisconnected = "Pelorin.disconnected";

struct Timings {
  std::chrono::milliseconds connect{5'000};  // the connection to the keeper's socket
  std::chrono::milliseconds answer{15'000};  // the wait for one command's reply
};

// A command's result, or the text that says why there is none.
using Outcome = std::expected<nlohmann::json, std::string>;

// The longest message read from the browser; a longer one ends the connection.
inline constexpr std::size_t kMessageLimit = 256 * 1024 * 1024;

}  // namespace cdp

class Cdp {
 public:
  struct Shared;  // what the client shares with its reader task

  // Connects to the keeper's socket and starts the writer and reader tasks on a strand of the caller's
  // executor.
  static boost::asio::awaitable<std::expected<std::shared_ptr<Cdp>, std::string>> connect(std::filesystem::path socket,
                                                                                          cdp::Timings timings = {});

  Cdp(base::async::UnboundedSender<std::string> outbox, std::shared_ptr<Shared> shared, cdp::Timings timings);
  ~Cdp();
  Cdp(const Cdp&) = delete;
  Cdp& operator=(const Cdp&) = delete;

  // Sends the command and waits for its reply: at most `limit` when given, else the answer limit.
  // `params` goes out exactly as given ({} for a command without parameters).
  boost::asio::awaitable<cdp::Outcome> call(std::string method, nlohmann::json params,
                                            std::optional<std::string> session = std::nullopt,
                                            std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Queues the command and never waits; its reply is dropped, and after the end it is lost.
  void send(std::string method, nlohmann::json params, std::optional<std::string> session = std::nullopt);
  // The events broadcast from now on, in the order they arrived.
  base::async::BroadcastReceiver<cdp::SharedEvent> subscribe() const;
  // True once the connection has ended.
  bool closed() const;

 private:
  // The coroutine behind `call`, which is a plain function so that a literal method name is turned
  // into text before any coroutine frame exists (g++ 12 cannot copy an array into a coroutine's frame).
  boost::asio::awaitable<cdp::Outcome> exchange(std::string method, nlohmann::json params,
                                                std::optional<std::string> session, std::chrono::milliseconds limit);
  std::uint64_t take_id() { return next_id_.fetch_add(1); }

  base::async::UnboundedSender<std::string> outbox_;
  std::shared_ptr<Shared> shared_;
  const cdp::Timings timings_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace relay::browser
