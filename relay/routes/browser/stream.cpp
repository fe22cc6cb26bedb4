// GET /api/browser/stream: one viewer of a chat's page. The server sends the page's meta first, then its
// newest picture as one JPEG per binary message, every meta change and notice, and {"type":"closed"}
// when the page goes; the viewer sends input events. Only the newest meta and picture are ever sent,
// never a backlog. Each session counts as one viewer while it runs, and a button it left pressed is
// released when it ends, so another viewer's moves are not drags.
#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/json/write.hpp"
#include "relay/browser/service.hpp"
#include "relay/routes/browser/routes.hpp"
#include "relay/routes/guards.hpp"
#include "relay/routes/origin_allowed.hpp"
#include "relay/routes/request_reading.hpp"
#include "relay/state/access.hpp"

namespace relay::routes::browser {

namespace {

namespace asio = boost::asio;
using ::relay::browser::InputEvent;
using ::relay::browser::Page;

// An input text of 4,000 bytes, every byte escaped, with room to spare.
constexpr std::size_t kMessageLimit = 64 * 1024;

// What wakes the session's loop. A picture or meta wake says only that something newer is there.
struct FrameChanged {};
struct MetaChanged {};
struct Notice {
  std::string text;
};
struct PageClosed {};
struct ViewerLeft {};
using Wake = std::variant<FrameChanged, MetaChanged, Notice, PageClosed, ViewerLeft>;

// One viewer counted on the page from construction to destruction, however the session ends.
class Viewer {
 public:
  explicit Viewer(std::shared_ptr<Page> page) : page_(std::move(page)) {
    page_->touch();
    if (page_->viewers.fetch_add(1) == 0) page_->start_screencast();
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  ~Viewer() {
    if (held_) page_->input(InputEvent{InputEvent::Up{.x = held_->x, .y = held_->y, .button = held_->button, .clicks = {}}});
    page_->touch();
    if (page_->viewers.fetch_sub(1) == 1) page_->stop_screencast();
  }

  // Passes the viewer's event to the page and keeps track of a button this viewer holds down.
  void input(const InputEvent& event) {
    if (const auto* down = std::get_if<InputEvent::Down>(&event.action)) {
      held_ = Held{down->x, down->y, down->button};
    } else if (std::holds_alternative<InputEvent::Up>(event.action)) {
      held_.reset();
    } else if (const auto* move = std::get_if<InputEvent::Move>(&event.action); move && held_) {
      held_->x = move->x;
      held_->y = move->y;
    }
    page_->input(event);
  }

 private:
  struct Held {
    double x;
    double y;
    std::optional<std::string> button;
  };
  std::shared_ptr<Page> page_;
  std::optional<Held> held_;
};

// Each watcher turns one of the page's channels into wakes. A picture or meta wake is sent only when
// the loop has taken the previous one, so a busy session finds the newest value, not a queue.
asio::awaitable<void> watch_frames(base::async::WatchReceiver<::relay::browser::Frame> receiver,
                                   std::shared_ptr<std::atomic<bool>> pending, base::async::UnboundedSender<Wake> wakes) {
  for (;;) {
    (void)co_await receiver.changed();
    if (!pending->exchange(true) && !wakes.send(FrameChanged{})) co_return;
  }
}

asio::awaitable<void> watch_meta(base::async::WatchReceiver<::relay::browser::Meta> receiver,
                                 std::shared_ptr<std::atomic<bool>> pending, base::async::UnboundedSender<Wake> wakes) {
  for (;;) {
    (void)co_await receiver.changed();
    if (!pending->exchange(true) && !wakes.send(MetaChanged{})) co_return;
  }
}

asio::awaitable<void> watch_notices(base::async::BroadcastReceiver<std::string> notes,
                                    base::async::UnboundedSender<Wake> wakes) {
  for (;;) {
    auto note = co_await notes.receive();
    if (!note) {
      // Notices missed by a viewer that fell behind are gone; the later ones still come.
      if (note.error().kind == base::async::BroadcastError::Kind::lagged) continue;
      co_return;
    }
    if (!wakes.send(Notice{std::move(*note)})) co_return;
  }
}

asio::awaitable<void> watch_closed(base::async::WatchReceiver<bool> receiver, base::async::UnboundedSender<Wake> wakes) {
  (void)co_await receiver.wait_for([](bool closed) { return closed; });
  wakes.send(PageClosed{});
}

// The viewer's messages, in the order sent: input events go to the page, anything else is ignored.
// The reader holds the socket and the viewer itself, since a session dropped while it waits lets go
// of the reader without waiting for it to unwind.
asio::awaitable<void> read_input(base::http::WebSocket socket, std::shared_ptr<Viewer> viewer,
                                 base::async::UnboundedSender<Wake> wakes) {
  for (;;) {
    auto frame = co_await socket.read();
    if (!frame || frame->kind == base::http::FrameKind::close) break;
    if (frame->kind != base::http::FrameKind::text) continue;
    if (const auto event = InputEvent::parse(frame->data)) viewer->input(*event);
  }
  wakes.send(ViewerLeft{});
}

// What the loop sends for one wake; false when the session ends.
asio::awaitable<bool> handle(base::http::WebSocket& socket, Page& page, Wake wake, std::atomic<bool>& frame_pending,
                             std::atomic<bool>& meta_pending) {
  if (std::holds_alternative<FrameChanged>(wake)) {
    frame_pending.store(false);
    const auto frame = page.frames.get();
    if (!frame) co_return true;
    co_return (co_await socket.send_binary(*frame)).has_value();
  }
  if (std::holds_alternative<MetaChanged>(wake)) {
    meta_pending.store(false);
    co_return (co_await socket.send_text(base::json::dump(page.meta().stream_json()))).has_value();
  }
  if (auto* notice = std::get_if<Notice>(&wake)) co_return (co_await socket.send_text(std::move(notice->text))).has_value();
  if (std::holds_alternative<PageClosed>(wake)) (void)co_await socket.send_text(R"({"type":"closed"})");
  co_return false;
}

asio::awaitable<void> stream_session(base::http::WebSocket socket, std::shared_ptr<Page> page) {
  const auto executor = co_await asio::this_coro::executor;
  auto [wakes, woken] = base::async::unbounded_channel<Wake>();
  auto frame_pending = std::make_shared<std::atomic<bool>>(false);
  auto meta_pending = std::make_shared<std::atomic<bool>>(false);
  // Subscribed before the first messages go out, so no change after them is missed.
  auto frames = base::async::spawn(executor, watch_frames(page->frames.subscribe(), frame_pending, wakes));
  auto meta = base::async::spawn(executor, watch_meta(page->meta_watch.subscribe(), meta_pending, wakes));
  auto notices = base::async::spawn(executor, watch_notices(page->notes(), wakes));
  auto closed = base::async::spawn(executor, watch_closed(page->closed.subscribe(), wakes));

  auto viewer = std::make_shared<Viewer>(page);
  page->nudge();
  if (!co_await socket.send_text(base::json::dump(page->meta().stream_json()))) co_return;
  if (const auto frame = page->frames.get(); frame && !co_await socket.send_binary(*frame)) co_return;

  auto reader = base::async::spawn(executor, read_input(socket, viewer, wakes));
  viewer.reset();
  for (;;) {
    auto wake = co_await woken.receive();
    if (!wake || !co_await handle(socket, *page, std::move(*wake), *frame_pending, *meta_pending)) break;
  }
  (void)co_await socket.close(base::http::CloseCode::none);
  // The viewer is released when the reader has let go of it.
  reader.abort();
  co_await reader.join();
}

}  // namespace

boost::asio::awaitable<base::http::Response> stream(Parts parts, base::http::Request& request) {
  if (!origin_allowed(request.headers)) co_return ApiError::invalid_access_key().into_response();
  const auto ticket = query_value(request.query(), "ticket").value_or("");
  std::string chat;
  if (parts.access.tickets.redeem_for_owner(ticket, "browser_stream", std::chrono::system_clock::now())) {
    auto named = session_id(request.query(), request.headers);
    if (!named) co_return ApiError::bad_request("name the chat in sessionId").into_response();
    chat = std::move(*named);
  } else {
    auto who = caller(parts.access, request);
    if (!who) co_return std::move(who).error().into_response();
    chat = std::move(who->chat);
  }
  auto page = parts.browser->page(chat);
  if (!page) co_return ApiError::conflict("This chat has no browser page open").into_response();
  co_return base::http::accept_websocket(kMessageLimit, [page = std::move(page)](base::http::WebSocket socket) {
    return stream_session(std::move(socket), page);
  });
}

}  // namespace relay::routes::browser
