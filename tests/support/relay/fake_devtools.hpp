#pragma once
// A browser's DevTools endpoint on 127.0.0.1 that records every command it is sent and answers each
// with an empty result, and the launched browser that talks to it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "base/http/response.hpp"
#include "base/http/websocket.hpp"
#include "relay/browser/chrome.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace test_support {

class FakeDevtools {
 public:
  FakeDevtools();

  // A browser without a process id, which therefore counts as running.
  std::shared_ptr<relay::browser::Chrome> chrome() const;
  // The commands received so far, each {"method", "params"}.
  std::vector<nlohmann::json> commands() const;

 private:
  static boost::asio::awaitable<base::http::Response> accept(FakeDevtools* self);
  static boost::asio::awaitable<void> serve(base::http::WebSocket socket, FakeDevtools* self);
  void record(nlohmann::json command);

  mutable std::mutex lock_;
  std::vector<nlohmann::json> commands_;
  std::unique_ptr<http::FakeService> service_;
};

}  // namespace test_support
