#pragma once
// The browser's DevTools connection: one command at a time over the WebSocket the browser names in its
// DevToolsActivePort file, answered by the reply that carries the command's id.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace relay::browser {

class Cdp {
 public:
  // `endpoint`: ws://127.0.0.1:<port>/devtools/browser/<id>; the browser listens on loopback only.
  explicit Cdp(std::string endpoint) : endpoint_(std::move(endpoint)) {}

  // The reply's "result"; fails when the browser cannot be reached, closes the connection, answers
  // an error, or does not answer within `timeout`.
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> send(std::string method, nlohmann::json params,
                                                                         std::chrono::milliseconds timeout);

 private:
  boost::asio::awaitable<std::expected<nlohmann::json, std::string>> exchange(std::string method,
                                                                             nlohmann::json params);

  const std::string endpoint_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace relay::browser
