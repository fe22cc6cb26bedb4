// GET /api/boat/stream: the VM's desktop as ffmpeg's multipart JPEG, run over ssh and passed through
// unread. The stream counts as a viewer of the VM for as long as it is open.
#include <array>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/os_error.hpp"
#include "base/process/child.hpp"
#include "base/process/pipe_stream.hpp"
#include "relay/boat/remote.hpp"
#include "relay/boat/service.hpp"
#include "relay/routes/boat/caller.hpp"
#include "relay/routes/boat/routes.hpp"
#include "relay/viewer_guard.hpp"

namespace relay::routes::boat {

namespace {

constexpr std::size_t kReadBytes = 65'536;

// What the body owns: dropped when the body ends or the client goes away, which kills ssh (and with
// it ffmpeg on the VM) first, then lets the viewer go.
struct Viewing {
  relay::ViewerGuard viewer;
  base::process::Child ssh;
};

boost::asio::awaitable<void> pass_through(std::shared_ptr<Viewing> viewing, base::http::BodyWriter& out) {
  auto output = base::process::PipeStream::open(co_await boost::asio::this_coro::executor, std::move(viewing->ssh.stdout_pipe()));
  if (!output) co_return;
  std::array<char, kReadBytes> buffer;
  for (;;) {
    auto n = co_await output->read_some(buffer);
    if (!n || *n == 0) co_return;
    if (!co_await out.write(std::string_view(buffer.data(), *n))) co_return;
  }
}

}  // namespace

boost::asio::awaitable<Response> stream(state::Access& access, std::shared_ptr<Boat> boat, Request& request) {
  auto ready = co_await desktop_vm(access, *boat, request);
  if (!ready) co_return std::move(ready.error()).into_response();

  auto command = ::relay::boat::remote_command(boat->settings(), ready->target, std::string(::relay::boat::stream_command()));
  command.stdout_stream = base::process::Redirect::pipe();
  auto ssh = base::process::spawn(command);
  if (!ssh) co_return ApiError{500, "ssh: " + base::os_error_text(ssh.error())}.into_response();
  if (!ssh->stdout_pipe()) co_return ApiError{500, "ssh gave no output"}.into_response();
  auto viewing = std::make_shared<Viewing>(Viewing{Boat::watch(boat, ready->target.sandbox_id), std::move(*ssh)});

  Response response;
  response.headers.set("Content-Type", "application/octet-stream");
  response.headers.set("Cache-Control", "no-cache, no-store");
  response.streamed = [viewing = std::move(viewing)](base::http::BodyWriter& out) { return pass_through(viewing, out); };
  co_return response;
}

}  // namespace relay::routes::boat
