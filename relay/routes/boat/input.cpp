// GET /api/boat/input: a WebSocket whose text messages are desktop input events, each handed to the
// VM's injector for as long as the socket lasts; the socket never answers anything.
#include <utility>

#include "relay/boat/injector.hpp"
#include "relay/boat/service.hpp"
#include "relay/routes/boat/caller.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/routes/origin_allowed.hpp"

namespace relay::routes::boat {

namespace {

using ::relay::boat::InputEvent;
using ::relay::boat::Injector;

// A text event of 4,000 bytes, every byte escaped, with room to spare.
constexpr std::size_t kMessageLimit = 64 * 1024;

// Each event reaches the injector before the next message is read, so a slow VM slows the socket down.
boost::asio::awaitable<void> replay(base::http::WebSocket& socket, Boat& boat, const std::string& id, Injector& injector) {
  for (;;) {
    auto frame = co_await socket.read();
    if (!frame || frame->kind == base::http::FrameKind::close) co_return;
    if (frame->kind != base::http::FrameKind::text) continue;
    const auto event = InputEvent::parse(frame->data);
    if (!event) continue;
    boat.touch(id);
    if (!co_await injector.send(*event)) co_return;
  }
}

boost::asio::awaitable<void> input_socket(base::http::WebSocket socket, std::shared_ptr<Boat> boat,
                                          ::relay::boat::SshTarget target) {
  auto injector = co_await Injector::start(boat->settings(), target);
  if (!injector) co_return;
  co_await replay(socket, *boat, target.sandbox_id, *injector);
  co_await injector->stop();
}

}  // namespace

boost::asio::awaitable<Response> input(state::Access& access, std::shared_ptr<Boat> boat, Request& request) {
  if (!origin_allowed(request.headers)) co_return ApiError::invalid_access_key().into_response();
  auto ready = co_await desktop_vm(access, *boat, request);
  if (!ready) co_return std::move(ready.error()).into_response();
  co_return base::http::accept_websocket(
      kMessageLimit, [boat = std::move(boat), target = std::move(ready->target)](base::http::WebSocket socket) {
        return input_socket(std::move(socket), boat, target);
      });
}

}  // namespace relay::routes::boat
