// Ending a server: the graceful stop by its trigger, and the abort of its serve task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/async/block_on.hpp"
#include "base/async/notify.hpp"
#include "base/async/runtime.hpp"
#include "base/http/server.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/fake_service.hpp"

namespace asio = boost::asio;
using namespace base::http;
using test_support::http::Connection;
using test_support::http::FakeService;
using test_support::http::WsClient;

namespace {

// A handler that waits until the test lets it go, and says whether it is inside.
struct Gate {
  base::async::Notify release;
  std::atomic<int> inside{0};
  // Goes up when a handler's frame is destroyed, whether the handler finished or was cut off while
  // waiting.
  std::atomic<int> unwound{0};
};

// Lives in the coroutine's frame, so its destructor runs on co_return and also when a suspended
// frame is destroyed. It holds a plain reference: the Gate must outlive the frame.
struct Unwind {
  Gate& gate;
  ~Unwind() { ++gate.unwound; }
};

Router table(std::shared_ptr<Gate> gate) {
  Router router;
  EXPECT_TRUE(router.add(Method::get, "/exact", [](Request&) -> asio::awaitable<Response> {
    co_return text_response(200, "exact");
  }));
  EXPECT_TRUE(router.add(Method::get, "/slow", [gate](Request&) -> asio::awaitable<Response> {
    // Set up before inside is raised, so a handler counted as inside is also counted in unwound
    // once it ends.
    Unwind unwind{*gate};
    ++gate->inside;
    co_await gate->release.notified();
    co_return text_response(200, "slow");
  }));
  EXPECT_TRUE(router.add_websocket("/ws", [gate](Request&) -> asio::awaitable<Response> {
    co_return accept_websocket(4096, [gate](WebSocket ws) -> asio::awaitable<void> {
      Unwind unwind{*gate};
      ++gate->inside;
      for (;;) {
        auto frame = co_await ws.read();
        // Frames other than text are dropped, a close frame included, so the session ends on the
        // failed read that follows, not on the close itself.
        if (!frame) co_return;
        if (frame->kind == FrameKind::text) co_await ws.send_text(frame->data);
      }
    });
  }));
  return router;
}

void wait_until(const std::atomic<int>& value, int wanted) {
  test_support::eventually([&] { return value >= wanted; });
}

}  // namespace

TEST(HttpStop, FinishesBusyRequestsClosesIdleOnesAndAcceptsNoMore) {
  auto gate = std::make_shared<Gate>();
  FakeService service(table(gate));
  auto idle = Connection::tcp(service.port());
  ASSERT_TRUE(idle);
  // A finished exchange first, so that this connection is kept alive between two requests when the
  // stop comes.
  ASSERT_TRUE(idle->request("GET", "/exact"));
  auto busy = Connection::tcp(service.port());
  ASSERT_TRUE(busy);
  busy->send_raw("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
  // Without this wait the stop could overtake the request, and the connection would not yet be
  // busy.
  wait_until(gate->inside, 1);

  service.stop();
  // The server closes its listener before the idle connections: connecting fails from then on (or at
  // most meets a socket that is never served).
  EXPECT_TRUE(idle->closed_by_server());
  if (auto late = Connection::tcp(service.port())) {
    late->send_raw("GET /exact HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(late->read_to_end(), "");
  }

  // Released only after the checks above, which therefore show idle connections closing while a
  // request is still running.
  gate->release.notify_waiters();
  auto answer = busy->read_answer();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "slow");
  // HTTP/1.1 keeps a connection open by default and the request did not ask to close it, so this
  // header comes from the stop.
  EXPECT_EQ(answer->headers.get("connection"), "close");
  EXPECT_TRUE(busy->closed_by_server());
  service.wait_ended();
}

TEST(HttpStop, WebSocketsOutliveTheTriggerUntilTheyEnd) {
  auto gate = std::make_shared<Gate>();
  FakeService service(table(gate));
  auto client = WsClient::connect(service.port(), "/ws");
  ASSERT_TRUE(client) << client.error();
  service.stop();
  ASSERT_TRUE(client->send_text("still here"));
  auto echo = client->read();
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(echo->data, "still here");
  ASSERT_TRUE(client->close());
  service.wait_ended();
  // An exact count needs no polling here, since wait_ended has already returned.
  EXPECT_EQ(gate->unwound, 1);
}

TEST(HttpStop, AbortEndsEveryConnectionAtOnce) {
  auto gate = std::make_shared<Gate>();
  FakeService service(table(gate));
  auto client = WsClient::connect(service.port(), "/ws");
  ASSERT_TRUE(client) << client.error();
  auto busy = Connection::tcp(service.port());
  ASSERT_TRUE(busy);
  busy->send_raw("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
  auto idle = Connection::tcp(service.port());
  ASSERT_TRUE(idle);
  // Two handlers are inside: the WebSocket session and the slow request. The idle connection sent
  // nothing, so it adds none.
  wait_until(gate->inside, 2);

  service.abort();
  // Read without waiting, so both frames must be gone when abort returns. The gate is never
  // released here, so the slow handler can end only by being destroyed.
  EXPECT_EQ(gate->unwound, 2);
  EXPECT_FALSE(client->read());
  EXPECT_TRUE(busy->closed_by_server());
  EXPECT_TRUE(idle->closed_by_server());
}

TEST(HttpStop, DroppingTheTriggerStopsTheServerToo) {
  base::async::Runtime runtime(2);
  // Port 0 lets the system pick a free port.
  auto listener = Listener::bind_tcp("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().message();
  auto [sender, receiver] = base::async::oneshot<std::monostate>();
  { auto dropped = std::move(sender); }
  // Returns only when serve does: a server that ignored the dropped sender would hang the test
  // here instead of failing an expectation.
  base::async::block_on(runtime.executor(), serve(std::move(*listener), std::make_shared<const Router>(),
                                                  std::move(receiver)));
  SUCCEED();
}
