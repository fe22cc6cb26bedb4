// The browser service's event task: what the browser reports of its pages becomes page state.
#include <utility>

#include "base/async/task.hpp"
#include "base/json/write.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"
#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"

namespace relay::browser {

namespace {

namespace asio = boost::asio;

constexpr std::size_t kTitleLength = 300;

// The first `count` scalar values of a text.
std::string first_scalars(const std::string& text, std::size_t count) {
  // decode_next moves `end` past one scalar value at a time, so the cut never splits a multi-byte
  // character. The limit is not in bytes: 300 emoji of four bytes each keep all 1200 bytes.
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) base::text::decode_next(text, end);
  return text.substr(0, end);
}

}  // namespace

// Runs to its end without suspending, so events are applied in the order they arrive. Commands are
// sent without waiting for their answers, and longer work is spawned as a task. Target events are
// matched to a page by ids in their parameters, the later ones by the DevTools session they came
// on.
void BrowserService::on_event(const std::shared_ptr<Chrome>& chrome, const cdp::Event& event) {
  const auto& method = event.method;
  const auto& params = event.params;
  if (method == "Fetch.requestPaused") {
    // Only requests to the relay's own port are paused (see attach_page): each is refused.
    if (event.session) {
      chrome->cdp->send("Fetch.failRequest", {{"requestId", text_at(params, "/requestId")}, {"errorReason", "BlockedByClient"}},
                        event.session);
    }
    return;
  }
  if (method == "Target.targetCreated") {
    if (text_at(params, "/targetInfo/type") != "page") return;
    auto target = text_at(params, "/targetInfo/targetId");
    if (auto page = find_context_page(text_at(params, "/targetInfo/browserContextId"), target)) {
      // Read before the call below, since the page is moved into one of its arguments and the
      // order in which arguments are evaluated is not fixed.
      const auto executor = page->executor();
      base::async::spawn(executor, redirect_new_tab(std::move(target), shared_from_this(), chrome, std::move(page)))
          .detach();
    }
    return;
  }
  if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
    if (auto page = target_page(text_at(params, "/targetId"))) page_gone(page);
    return;
  }

  const auto page = event.session ? session_page(*event.session) : nullptr;
  // Events of the browser as a whole, and of sessions that belong to no known page, stop here.
  if (!page) return;
  if (method == "Page.frameNavigated") {
    // A frame with a parent is embedded in the page; only the main frame decides the page's
    // address.
    if (value_at(params, "/frame/parentId")) return;
    // The loading and same-document branches below compare against this id, so it has to follow
    // each navigation of the main frame.
    page->set_main_frame(text_at(params, "/frame/id"));
    page->touch();
    page->restart_screencast();
    // The browser reports the fragment apart from the address, so "/guide" and "#top" are joined
    // again to "/guide#top".
    set_url(*page, text_at(params, "/frame/url") + text_at(params, "/frame/urlFragment"));
  } else if (method == "Page.navigatedWithinDocument") {
    if (text_at(params, "/frameId") == page->main_frame()) set_url(*page, text_at(params, "/url"));
  } else if (method == "Page.frameStartedLoading") {
    if (text_at(params, "/frameId") == page->main_frame()) set_loading(*page, true);
  } else if (method == "Page.frameStoppedLoading") {
    if (text_at(params, "/frameId") != page->main_frame()) return;
    set_loading(*page, false);
    page->nudge();
  } else if (method == "Runtime.bindingCalled") {
    if (text_at(params, "/name") != "pelorinTitle") return;
    set_title(*page, first_scalars(text_at(params, "/payload"), kTitleLength));
    page->nudge();
  } else if (method == "Page.javascriptDialogOpening") {
    // An open dialog blocks the page's scripts until it is answered. It is accepted at once, a
    // prompt with its own default text, and the viewers are only told of it afterwards.
    page->cdp->send("Page.handleJavaScriptDialog", {{"accept", true}, {"promptText", text_at(params, "/defaultPrompt")}},
                    page->session_id);
    page->notice_channel.send(
        base::json::dump(nlohmann::json{
            {"type", "dialog"}, {"kind", text_at(params, "/type")}, {"message", text_at(params, "/message")}}));
  } else if (method == "Page.screencastFrame") {
    // This sessionId numbers the screencast, not the DevTools session. The acknowledgement goes
    // out before decoding because the browser holds back further frames without it, so one
    // undecodable picture can't stall the stream.
    if (const auto* frame_session = value_at(params, "/sessionId"))
      page->cdp->send("Page.screencastFrameAck", {{"sessionId", *frame_session}}, page->session_id);
    auto bytes = base::base64::decode(text_at(params, "/data"));
    if (!bytes) return;
    page->frame_count.fetch_add(1);
    page->frames.set(std::make_shared<const std::string>(std::move(*bytes)));
  } else if (method == "Inspector.targetCrashed") {
    page_gone(page);
  }
}

asio::awaitable<void> BrowserService::pump_events(std::shared_ptr<BrowserService> service, std::shared_ptr<Chrome> chrome,
                                                  base::async::BroadcastReceiver<cdp::SharedEvent> events) {
  for (;;) {
    auto event = co_await events.receive();
    // Falling behind loses some events but not the connection, so the loop carries on with the
    // next one. Any other receive error, or the disconnect event, ends it, and then browser_gone
    // runs once.
    if (!event && event.error().kind == base::async::BroadcastError::Kind::lagged) continue;
    if (!event || (*event)->method == cdp::kDisconnected) break;
    service->on_event(chrome, **event);
  }
  service->browser_gone(chrome);
}

}  // namespace relay::browser
