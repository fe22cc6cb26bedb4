/*
 * Connects a viewer to the helper process of a booted simulator, as a one-way byte stream or as a
 * two-way socket. Both routes check admission, find the device, have the service ensure the
 * stream, and then take over its viewer in a ViewerHold before they connect to the helper. Any
 * failure on the way drops the hold with the handler's locals. On success it moves into the
 * streamed body or the socket session, and so outlives the handler.
 */
#include "relay/routes/simulator/routes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <string>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/http/download.hpp"
#include "base/http/reason_phrase.hpp"
#include "base/http/websocket_client.hpp"
#include "relay/error.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/origin_allowed.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/routes/simulator/device.hpp"
#include "relay/routes/simulator/error.hpp"
#include "relay/simulator/service.hpp"
#include "relay/simulator/viewer_hold.hpp"
#include "relay/state/access.hpp"

namespace relay::routes::simulator {

namespace {

namespace asio = boost::asio;
using base::http::Frame;
using base::http::FrameKind;
using relay::simulator::ViewerHold;

constexpr std::string_view kDefaultStreamType = "multipart/x-mixed-replace; boundary=frame";
// A pointer event or a button press is a few dozen bytes.
constexpr std::size_t kInputMessageLimit = 1024 * 1024;

// The input message types the helper takes from a viewer; the relay looks at nothing else.
bool passed_to_helper(const Frame& frame) {
  // The first byte is the message type, so an empty frame has none and is turned away before
  // front() is called, which is undefined on empty data.
  if (frame.kind != FrameKind::binary || frame.data.empty()) return false;
  switch (static_cast<unsigned char>(frame.data.front())) {
    case 3: case 4: case 5: case 6: case 11: case 12: return true;
    default: return false;
  }
}

// The helper's stream or socket could not be reached, or refused.
base::http::Response helper_failure(std::string message) {
  return api_error(relay::simulator::SimulatorError::unavailable(std::move(message))).into_response();
}

// Gives "404 Not Found" for 404, and the bare number when no phrase is known.
std::string status_text(std::uint16_t status) {
  const auto reason = base::http::reason_phrase(status);
  return std::to_string(status) + (reason ? " " + std::string(*reason) : "");
}

// What the stream's body owns: dropped when the body ends or the client goes away.
struct Watching {
  base::http::Download download;
  std::unique_ptr<ViewerHold> viewer;
};

// The shared pointer is taken by value so that the coroutine keeps the download and the hold alive
// while it is suspended. A piece is written before the next one is read, so a slow client slows
// the reading. A failed read and an empty piece both end the body.
asio::awaitable<void> pass_through(std::shared_ptr<Watching> watching, base::http::BodyWriter& out) {
  for (;;) {
    auto piece = co_await watching->download.next();
    if (!piece || piece->empty()) co_return;
    if (!co_await out.write(*piece)) co_return;
  }
}

// Viewer to helper. Whatever ends it, the helper is told, and given a moment to see it.
asio::awaitable<void> from_viewer(base::http::WebSocket& viewer, base::http::WebSocketClient& helper,
                                  std::chrono::milliseconds close_wait) {
  for (;;) {
    auto frame = co_await viewer.read();
    if (!frame || frame->kind == FrameKind::close) break;
    // Other messages are skipped without ending the session.
    if (!passed_to_helper(*frame)) continue;
    if (!co_await helper.send(*frame)) break;
  }
  (void)co_await helper.close();
  // While this sleeps, from_helper goes on reading and can see the helper's close. Returning at
  // once would end the pair in input_session and cancel that read.
  co_await base::async::sleep_for(close_wait);
}

// Helper to viewer, messages unchanged.
asio::awaitable<void> from_helper(base::http::WebSocketClient& helper, base::http::WebSocket& viewer) {
  for (;;) {
    auto frame = co_await helper.read();
    if (!frame || frame->kind == FrameKind::close) break;
    auto sent = frame->kind == FrameKind::text ? co_await viewer.send_text(std::move(frame->data))
                                               : co_await viewer.send_binary(std::move(frame->data));
    if (!sent) break;
  }
  (void)co_await viewer.close();
}

// The viewer is counted from the accepted upgrade until either side ends, in whatever way.
asio::awaitable<void> input_session(base::http::WebSocket viewer, std::shared_ptr<base::http::WebSocketClient> helper,
                                    std::shared_ptr<ViewerHold> hold, std::chrono::milliseconds close_wait) {
  using namespace asio::experimental::awaitable_operators;
  // The first loop to return cancels the other, and the wait lasts until both have finished. That
  // is why they may borrow viewer and helper by reference from this frame.
  co_await (from_viewer(viewer, *helper, close_wait) || from_helper(*helper, viewer));
  hold.reset();
}

}  // namespace

bool admitted(state::Access& access, const base::http::Request& request) {
  // A ticket is redeemed for the route of the path, so one issued for the stream does not open the
  // input.
  const std::string_view route = request.path().ends_with("/input") ? "simulator_input" : "simulator_stream";
  const auto ticket = query_value(request.query(), "ticket").value_or("");
  // The ticket is tried before the device check and is redeemed before the simulator is looked up;
  // a later 404 or 409 does not give it back.
  if (access.tickets.redeem_for_owner(ticket, std::string(route), std::chrono::system_clock::now())) return true;
  return authenticated_device(access, request.query(), request.headers).has_value();
}

asio::awaitable<base::http::Response> stream(state::Access& access, std::shared_ptr<SimulatorService> service,
                                             base::http::Request& request) {
  if (!admitted(access, request)) co_return ApiError::invalid_access_key().into_response();
  auto device = co_await requested_device(*service, request.query());
  if (!device) co_return std::move(device.error()).into_response();
  auto helper = co_await service->ensure_stream(device->udid);
  if (!helper) co_return api_error(std::move(helper).error()).into_response();
  // The hold is made before the download is opened, so the viewer is already held during the
  // connection, and each early return below releases it.
  auto viewer = std::make_unique<ViewerHold>(service, co_await asio::this_coro::executor, std::move(helper->viewer));

  auto download = co_await base::http::Download::open(helper->helper.stream_url, service->settings().timings.stream_connect);
  if (!download) co_return helper_failure(std::move(download).error());
  const auto& head = download->head();
  if (head.status < 200 || head.status > 299)
    co_return helper_failure("the simulator stream answered " + status_text(head.status));

  base::http::Response response;
  // The bytes are the same in each case and only the label differs. The helper's own type is
  // preferred because it names the boundary that separates the parts in the body; raw=1 hides the
  // multipart form from the client.
  if (query_value(request.query(), "raw") == "1") response.headers.set("Content-Type", "application/octet-stream");
  else if (const auto type = head.headers.get("Content-Type")) response.headers.set("Content-Type", std::string(*type));
  else response.headers.set("Content-Type", std::string(kDefaultStreamType));
  response.headers.set("Cache-Control", "no-cache, no-store");
  // Watching holds a unique_ptr and cannot be copied. Sharing it keeps the lambda copyable and
  // lets the running coroutine own it as well.
  auto watching = std::make_shared<Watching>(Watching{std::move(*download), std::move(viewer)});
  response.streamed = [watching = std::move(watching)](base::http::BodyWriter& out) { return pass_through(watching, out); };
  co_return response;
}

asio::awaitable<base::http::Response> input(state::Access& access, std::shared_ptr<SimulatorService> service,
                                            base::http::Request& request) {
  // Browsers let a page of any origin open a WebSocket, so the origin is checked here. It stands
  // first because admitted redeems the ticket: a request from a refused origin leaves it unused.
  if (!origin_allowed(request.headers) || !admitted(access, request))
    co_return ApiError::invalid_access_key().into_response();
  auto device = co_await requested_device(*service, request.query());
  if (!device) co_return std::move(device.error()).into_response();
  auto helper = co_await service->ensure_stream(device->udid);
  if (!helper) co_return api_error(std::move(helper).error()).into_response();
  auto hold = std::make_shared<ViewerHold>(service, co_await asio::this_coro::executor, std::move(helper->viewer));

  // The helper is connected before the upgrade is accepted, while a failure can still be answered
  // as an ordinary HTTP response.
  auto connection = co_await base::http::WebSocketClient::connect(helper->helper.ws_url,
                                                                  service->settings().timings.stream_connect);
  if (!connection) co_return helper_failure(std::move(connection).error());
  auto socket = std::make_shared<base::http::WebSocketClient>(std::move(*connection));
  const auto close_wait = service->settings().timings.input_close;
  // The session gets its own shared pointers, because this coroutine's locals are gone by the time
  // the session runs.
  co_return base::http::accept_websocket(
      kInputMessageLimit, [socket = std::move(socket), hold = std::move(hold), close_wait](base::http::WebSocket viewer) {
        return input_session(std::move(viewer), socket, hold, close_wait);
      });
}

}  // namespace relay::routes::simulator
