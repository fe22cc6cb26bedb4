#include "tests/support/relay/fake_devtools.hpp"

namespace test_support {

namespace {

constexpr const char* kPath = "/devtools/browser/fake";

}  // namespace

FakeDevtools::FakeDevtools() {
  base::http::Router table;
  (void)table.add_websocket(kPath, [this](base::http::Request&) { return accept(this); });
  service_ = std::make_unique<http::FakeService>(std::move(table));
}

// Coroutines of their own rather than capturing lambdas, whose captures could end before they do.
boost::asio::awaitable<base::http::Response> FakeDevtools::accept(FakeDevtools* self) {
  co_return base::http::accept_websocket(
      1 << 20, [self](base::http::WebSocket socket) { return serve(std::move(socket), self); });
}

boost::asio::awaitable<void> FakeDevtools::serve(base::http::WebSocket socket, FakeDevtools* self) {
  for (;;) {
    auto frame = co_await socket.read();
    if (!frame) co_return;
    auto command = nlohmann::json::parse(frame->data, nullptr, false);
    if (!command.is_object()) continue;
    self->record({{"method", command.value("method", "")}, {"params", command.value("params", nlohmann::json())}});
    std::string reply = nlohmann::json{{"id", command["id"]}, {"result", nlohmann::json::object()}}.dump();
    if (!co_await socket.send_text(std::move(reply))) co_return;
  }
}

std::shared_ptr<relay::browser::Chrome> FakeDevtools::chrome() const {
  return std::make_shared<relay::browser::Chrome>(relay::browser::Chrome{
      0, std::make_shared<relay::browser::Cdp>("ws://127.0.0.1:" + std::to_string(service_->port()) + kPath)});
}

std::vector<nlohmann::json> FakeDevtools::commands() const {
  std::lock_guard held(lock_);
  return commands_;
}

void FakeDevtools::record(nlohmann::json command) {
  std::lock_guard held(lock_);
  commands_.push_back(std::move(command));
}

}  // namespace test_support
