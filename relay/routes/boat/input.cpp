// GET /api/boat/input: a WebSocket whose text messages are desktop input events. Each accepted event is
// written as one line to the injector, which ssh runs on the VM for the socket's life; the socket
// never answers anything.
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/blocking.hpp"
#include "base/process/child.hpp"
#include "base/process/pipe_stream.hpp"
#include "relay/boat/remote.hpp"
#include "relay/boat/service.hpp"
#include "relay/routes/boat/caller.hpp"
#include "relay/routes/boat/injector_line.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/routes/origin_allowed.hpp"

namespace relay::routes::boat {

namespace {

// A text event of 4,000 bytes, every byte escaped, with room to spare.
constexpr std::size_t kMessageLimit = 64 * 1024;

// Each line is written whole before the next message is read, so a slow VM slows the socket down.
boost::asio::awaitable<void> replay(base::http::WebSocket& socket, Boat& boat, const std::string& id,
                                    base::process::PipeStream& injector) {
  for (;;) {
    auto frame = co_await socket.read();
    if (!frame || frame->kind == base::http::FrameKind::close) co_return;
    if (frame->kind != base::http::FrameKind::text) continue;
    const auto event = InputEvent::parse(frame->data);
    if (!event) continue;
    boat.touch(id);
    const auto line = injector_line(*event);
    if (!co_await injector.write_all(line)) co_return;
  }
}

boost::asio::awaitable<void> input_socket(base::http::WebSocket socket, std::shared_ptr<Boat> boat,
                                          ::relay::boat::SshTarget target) {
  auto command = ::relay::boat::remote_command(boat->settings(), target, ::relay::boat::input_command());
  command.stdin_stream = base::process::Redirect::pipe();
  auto injector = base::process::spawn(command);
  if (!injector || !injector->stdin_pipe()) co_return;
  auto input = base::process::PipeStream::open(co_await boost::asio::this_coro::executor, std::move(injector->stdin_pipe()));
  if (input) co_await replay(socket, *boat, target.sandbox_id, *input);
  auto end = [&injector] { injector->kill_and_reap(); };
  co_await base::async::run_blocking(std::move(end));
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
