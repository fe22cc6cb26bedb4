// The browser routes on the real relay over a fake browser behind a keeper's socket, which the relay
// finds as a browser left running: who calls for which chat, the actions' answers and refusals, the
// limit of four pages, the stream socket's admission, messages and end, what a viewer leaves behind,
// and the agents' DevTools socket.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "relay/browser/service.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/browser_keeper.hpp"
#include "tests/support/relay/fake_devtools.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace {

namespace fs = std::filesystem;
using base::http::HeaderField;
using Headers = std::vector<HeaderField>;
using nlohmann::json;
using test_support::http::Answer;

// Both the relay and the device headers use this key, so a request that carries it passes as a
// paired device, while an agent's request carries a capability minted for one chat instead.
constexpr const char* kKey = "browser-routes-master-key";
const std::string kOpsText = "op must be ensure, open, resolve, navigate, back, forward, reload, viewport or close";
const std::string kNoPage = "This chat has no browser page open";

// Every test gets a fresh relay and a fresh fake browser. The helpers build the two kinds of
// caller, send requests and read answers; the tests then compare what the relay answered with the
// commands that reached the fake browser.
class BrowserRoutes : public ::testing::Test {
 protected:
  BrowserRoutes() {
    // Each new context and page gets a number of its own, as a browser's would.
    devtools.answer("Target.createBrowserContext", [this](const json&) {
      // The counter is raised before it is used, so the first context is ctx-1 and, in the same
      // way, the first page is target-1. Tests name these ids literally, which works because pages
      // are made one after another.
      return std::optional<json>(json{{"result", {{"browserContextId", "ctx-" + std::to_string(++contexts)}}}});
    });
    devtools.answer("Target.createTarget", [this](const json&) {
      return std::optional<json>(json{{"result", {{"targetId", "target-" + std::to_string(++targets)}}}});
    });
    // This must come before the relay starts, and in the same support folder the relay is given
    // below, or the relay would not find the browser there.
    devtools.publish(temp / "support" / "browser");
    // The nudge, which restarts a silent screencast, would blur the count of screencast commands.
    auto browser = test_support::browser_settings();
    browser.timings.nudge = std::chrono::minutes(10);
    // With peer_header on, a test can state the caller's address in x-harness-peer, which is how
    // the DevTools test plays another machine.
    relay.emplace(
        test_support::relay::HarnessOptions{.support = temp / "support", .key = kKey, .peer_header = true, .browser = browser});
  }
  // The order matters: browser() reaches through the relay, so the wait for the lost connection
  // has to end before the relay is reset. A test that has disconnected already finds the condition
  // true at once.
  ~BrowserRoutes() override {
    devtools.disconnect();
    EXPECT_TRUE(test_support::eventually([&] { return browser().connected() == nullptr; }));
    relay.reset();
  }

  // Valid only while the relay is running, since it dereferences both the optional and the feature
  // pointer without a check.
  relay::browser::BrowserService& browser() { return *relay->state().features.browser; }

  // A paired device that names no chat. It suits ticket requests and the queries that give the
  // chat as sessionId.
  static Headers key_only() { return {{"authorization", std::string("Bearer ") + kKey}}; }
  Headers device(const std::string& chat) const {
    return {{"authorization", std::string("Bearer ") + kKey}, {"x-pelorin-session", chat}};
  }
  // The chat is bound into the minted capability, so no session header is needed. Tests add one by
  // hand to see what happens when it agrees or disagrees.
  Headers agent(const std::string& chat) {
    return {{"authorization", "Bearer " + relay->state().access->capabilities->mint(chat)}};
  }

  // A transport failure marks the test as failed but still returns an empty Answer, so the caller
  // goes on to its own checks. EXPECT is needed here because ASSERT can only return from a void
  // function. The error text is read only when the check fails.
  Answer call(const std::string& method, const std::string& target, const Headers& headers, std::string body = {}) {
    auto answer = test_support::http::fetch(relay->port(), method, target, headers, std::move(body));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Answer{});
  }
  Answer act(const Headers& headers, const json& body) {
    return call("POST", "/api/browser/action", headers, body.dump());
  }
  // The last argument turns exceptions off: a body that is not JSON becomes a discarded value,
  // which equals none of the expected objects, so the comparison fails instead of the parser
  // throwing.
  static json body_of(const Answer& answer) { return json::parse(answer.body, nullptr, false); }
  static json error(const std::string& message) { return {{"error", message}}; }

  // A chat the relay is still creating, in a working folder of its own.
  fs::path pending_chat(const std::string& chat) {
    const auto work = temp / ("work-" + chat);
    fs::create_directories(work);
    core::session::SessionMeta meta;
    meta.id = chat;
    // The relay derives an agent's downloads folder from this directory, so the returned path lets
    // a test predict it: work-chat-a gives work-chat-a/downloads.
    meta.cwd = work.string();
    relay->state().sessions.chats->insert_pending(meta);
    return work;
  }

  // An upgrade request whose answer the test reads as an HTTP answer.
  Answer upgrade(const std::string& target, Headers extra) {
    // These are the headers a version 13 WebSocket handshake needs, so the relay takes its upgrade
    // path. The helper suits refusals, where status and JSON body matter; connections meant to
    // succeed use WsClient.
    Headers headers = {{"connection", "Upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-version", "13"},
                       {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return call("GET", target, headers);
  }

  // A ticket is good for one route and one use, so each connection asks for its own. If the answer
  // is an object without a ticket, the result is an empty string and the failure shows where the
  // ticket is used.
  std::string ticket(const std::string& route) {
    const auto issued = body_of(call("POST", "/api/ws-ticket?route=" + route, key_only()));
    return issued.value("ticket", "");
  }

  // Members are destroyed in reverse order, so the folder outlives everything that works in it,
  // and the counters outlive the fake browser whose handlers raise them.
  test_support::TempDir temp;
  std::atomic<int> contexts{0};
  std::atomic<int> targets{0};
  test_support::FakeDevtools devtools;
  // Optional because the relay can start only in the constructor's body, after the browser is
  // published, and must stop in the destructor's body.
  std::optional<test_support::relay::RelayHarness> relay;
};

// Each row is one request to the same relay. No row opens a page, so rows do not affect one
// another, and the two checks after the loop hold for the whole table.
TEST_F(BrowserRoutes, TheCallerAndTheRequestAreSettledBeforeAnyBrowserIsUsed) {
  const auto mine = agent("chat-a");
  // The credential binds chat-a. Naming chat-b beside it is refused with 403, while naming chat-a
  // again is accepted.
  const Headers theirs_named = {mine[0], {"x-pelorin-session", "chat-b"}};
  const Headers same_named = {mine[0], {"x-pelorin-session", "chat-a"}};
  // A header of spaces counts as no header, so the chat comes from the sessionId in the query.
  const Headers blank_header = {{"authorization", std::string("Bearer ") + kKey}, {"x-pelorin-session", "   "}};
  const Headers unknown_key = {{"authorization", "Bearer not-a-key"}, {"x-pelorin-session", "chat-a"}};
  const json desktop = {{"preset", "desktop"}, {"width", 1280}, {"height", 800}};
  // The rows also fix the order of the checks: the caller, then the method, then the body and its
  // op, and then the page. So a PUT without a credential gets 401, not 405, and viewport with the
  // bad preset mobile gets 409 for the missing page, not a complaint about the preset. Resolve
  // needs no page, and close without one succeeds.
  const struct {
    const char* what;
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    int status;
    json answer;  // null: only the status is checked
  } cases[] = {
      {"another chat named", "GET", "/api/browser", theirs_named, "", 403, error("capability is scoped to another session")},
      {"an agent acts on its own chat", "GET", "/api/browser", mine, "", 200, nullptr},
      {"its own chat named", "GET", "/api/browser", same_named, "", 200, nullptr},
      {"a device names no chat", "GET", "/api/browser", key_only(), "", 400, error("name the chat in X-Pelorin-Session")},
      {"a blank header gives way to the query", "GET", "/api/browser?sessionId=chat-a", blank_header, "", 200, nullptr},
      {"no credential", "GET", "/api/browser?sessionId=chat-a", {}, "", 401, error("invalid access key")},
      {"neither a capability nor a device key", "GET", "/api/browser", unknown_key, "", 401, error("invalid access key")},
      {"the caller check before the method", "PUT", "/api/browser/action", {}, "{}", 401, error("invalid access key")},
      {"a wrong method", "PUT", "/api/browser/action", device("chat-a"), "{}", 405, error("method not allowed")},
      {"a wrong method on the status", "POST", "/api/browser", device("chat-a"), "", 405, error("method not allowed")},
      {"an array body", "POST", "/api/browser/action", device("chat-a"), "[]", 400, error("request body must be a JSON object")},
      {"no JSON", "POST", "/api/browser/action", device("chat-a"), "op=open", 400, error("request body must be a JSON object")},
      {"no op", "POST", "/api/browser/action", device("chat-a"), "{}", 400, error(kOpsText)},
      {"an op in capitals", "POST", "/api/browser/action", device("chat-a"), R"({"op":"Open"})", 400, error(kOpsText)},
      {"an op with a space", "POST", "/api/browser/action", device("chat-a"), R"({"op":" open"})", 400, error(kOpsText)},
      {"navigate nowhere", "POST", "/api/browser/action", device("chat-a"), R"({"op":"navigate","url":"  "})", 400,
       error("navigate needs a url or a path")},
      {"navigate to mail", "POST", "/api/browser/action", device("chat-a"), R"({"op":"navigate","url":"mailto:a@b.example"})",
       400, error("The browser opens http and https addresses only")},
      {"resolve nowhere", "POST", "/api/browser/action", device("chat-a"), R"({"op":"resolve"})", 400,
       error("resolve needs a url or a path")},
      {"resolve a local server", "POST", "/api/browser/action", device("chat-a"), R"({"op":"resolve","url":"localhost:3000/x"})",
       200, {{"navigate", "http://localhost:3000/x"}}},
      {"back without a page", "POST", "/api/browser/action", device("chat-a"), R"({"op":"back"})", 409, error(kNoPage)},
      {"forward without a page", "POST", "/api/browser/action", device("chat-a"), R"({"op":"forward"})", 409, error(kNoPage)},
      {"reload without a page", "POST", "/api/browser/action", device("chat-a"), R"({"op":"reload"})", 409, error(kNoPage)},
      {"a bad preset without a page", "POST", "/api/browser/action", device("chat-a"),
       R"({"op":"viewport","preset":"mobile"})", 409, error(kNoPage)},
      {"close without a page", "POST", "/api/browser/action", device("chat-a"), R"({"op":"close"})", 200,
       {{"available", true}, {"page", nullptr}}},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (!c.answer.is_null()) {
      EXPECT_EQ(body_of(answer), c.answer) << c.what;
    }
    // Two rows have a target with a query, and the one without a credential gets 401, so this
    // block runs for the blank header row. It shows what a chat without a page is told: no page,
    // the default desktop size and the limit.
    if (c.status == 200 && c.target.starts_with("/api/browser?")) {
      const auto status = body_of(answer);
      EXPECT_EQ(status["page"], nullptr) << c.what;
      EXPECT_EQ(status["viewport"], desktop) << c.what;
      EXPECT_EQ(status["limit"], 4) << c.what;
    }
  }
  // The recorded commands show more than the page count would: a page made and closed again within
  // the table would still be listed here.
  EXPECT_TRUE(devtools.commands("Target.createBrowserContext").empty()) << "no request made a page";
  EXPECT_EQ(browser().open_pages(), 0u);
}

// An agent and a device ask about the same page of chat-a. The agent's answer carries what it
// needs to drive the page itself; the device's answer leaves those members out.
TEST_F(BrowserRoutes, AnAgentGetsItsPageTheBlockedPortAndItsDownloadsWhileADeviceDoesNot) {
  const auto work = pending_chat("chat-a");
  const auto opened = body_of(act(agent("chat-a"), {{"op", "open"}, {"url", "example.com"}}));
  ASSERT_EQ(opened.value("available", false), true) << opened.dump();
  EXPECT_EQ(opened["navigate"], "https://example.com/");
  EXPECT_TRUE(devtools.commands("Page.navigate").empty()) << "open does not move the page";
  EXPECT_EQ(opened["cdp"]["contextId"], "ctx-1");
  EXPECT_EQ(opened["cdp"]["targetId"], "target-1");
  // The endpoint holds a ticket that differs from run to run, so only the part before it can be
  // compared.
  const auto endpoint = opened["cdp"].value("endpoint", "");
  EXPECT_TRUE(endpoint.starts_with("ws://127.0.0.1:" + std::to_string(relay->port()) + "/api/browser/cdp?ticket="))
      << endpoint;
  EXPECT_EQ(opened["blocked"], json::array({"*://*:" + std::to_string(relay->port()) + "/*"}));
  EXPECT_EQ(opened["downloads"], (work / "downloads").string());
  EXPECT_EQ(opened["viewport"], (json{{"preset", "desktop"}, {"width", 1280}, {"height", 800}}));
  EXPECT_FALSE(opened.contains("notice"));

  // Ensure finds the page that open made, so the page member must be equal although another kind
  // of caller asks.
  const auto seen = body_of(act(device("chat-a"), {{"op", "ensure"}}));
  EXPECT_EQ(seen["page"], opened["page"]);
  for (const char* key : {"cdp", "blocked", "downloads", "navigate"}) EXPECT_FALSE(seen.contains(key)) << key;
  EXPECT_EQ(devtools.commands("Target.createBrowserContext").size(), 1u) << "the chat's page is found again";

  // A chat the relay does not know saves its downloads in a folder of this user's own.
  const auto elsewhere = body_of(act(agent("chat-unknown"), {{"op", "ensure"}}));
  // No chat was inserted for chat-unknown, so there is no working folder to derive the path from
  // and the relay falls back to its own support folder.
  const auto fallback = temp / "support" / "browser" / "downloads";
  EXPECT_EQ(elsewhere["downloads"], fallback.string());
  struct stat info {};
  // The folder must exist by the time the answer arrives, since nothing waits for it here.
  ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions; 0700 lets only the owner read,
  // write or enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The steps build on one page and on the answers set so far: a later answer for the same command
// replaces the earlier one.
TEST_F(BrowserRoutes, HistoryAndPresetsOnAPage) {
  ASSERT_EQ(act(device("chat-a"), {{"op", "ensure"}}).status, 200);
  // Index 0 of two entries: back would need index -1, so it is refused with 409, while forward
  // goes to index 1.
  devtools.answer_result("Page.getNavigationHistory", {{"currentIndex", 0}, {"entries", {{{"id", 7}}, {{"id", 8}}}}});
  const auto earliest = act(device("chat-a"), {{"op", "back"}});
  EXPECT_EQ(earliest.status, 409);
  EXPECT_EQ(body_of(earliest), error("There is no earlier page to go back to"));
  EXPECT_EQ(act(device("chat-a"), {{"op", "forward"}}).status, 200);
  // The browser is told the entry's id, not its place in the list: index 1 holds id 8.
  EXPECT_EQ(devtools.commands("Page.navigateToHistoryEntry").back()["params"], (json{{"entryId", 8}}));
  // Now the last of the two entries is current, so forward would need index 2, which does not
  // exist.
  devtools.answer_result("Page.getNavigationHistory", {{"currentIndex", 1}, {"entries", {{{"id", 7}}, {{"id", 8}}}}});
  const auto latest = act(device("chat-a"), {{"op", "forward"}});
  EXPECT_EQ(latest.status, 409);
  EXPECT_EQ(body_of(latest), error("There is no later page to go forward to"));
  // A protocol error has to stay apart from an empty history: it gives 503 with the browser's own
  // message, where a missing entry gives 409 with the relay's text.
  devtools.answer("Page.getNavigationHistory", [](const json&) {
    return std::optional<json>(json{{"error", {{"code", -32000}, {"message", "history refused"}}}});
  });
  const auto refused = act(device("chat-a"), {{"op", "back"}});
  EXPECT_EQ(refused.status, 503) << "the browser's own failure, not a missing entry";
  EXPECT_EQ(body_of(refused), error("history refused"));
  devtools.answer("Page.reload", [](const json&) {
    return std::optional<json>(json{{"error", {{"code", -32000}, {"message", "reload refused"}}}});
  });
  const auto reload = act(device("chat-a"), {{"op", "reload"}});
  EXPECT_EQ(reload.status, 503);
  EXPECT_EQ(body_of(reload), error("reload refused"));

  // With a page open the preset itself is checked. The same request without a page is stopped
  // earlier, by the missing page.
  EXPECT_EQ(body_of(act(device("chat-a"), {{"op", "viewport"}, {"preset", "mobile"}})),
            error("preset must be desktop, tablet or phone"));
  const auto phone = body_of(act(device("chat-a"), {{"op", "viewport"}, {"preset", "phone"}}));
  EXPECT_EQ(phone["viewport"], (json{{"preset", "phone"}, {"width", 390}, {"height", 844}}));
  // The file is read as soon as the viewport answer is in, with no wait, so the relay must have
  // saved the new preset before it answered.
  std::ifstream saved(temp / "support" / "browser" / "state.json");
  const auto state = json::parse(saved, nullptr, false);
  EXPECT_EQ(state["pages"]["chat-a"]["preset"], "phone") << state.dump();

  EXPECT_EQ(body_of(act(device("chat-a"), {{"op", "close"}})), (json{{"available", true}, {"page", nullptr}}));
  // The dispose command may reach the browser after the close has been answered, so the test waits
  // for it. It names the context, which takes the page with it.
  EXPECT_EQ(devtools.wait_for("Target.disposeBrowserContext").at(0)["params"], (json{{"browserContextId", "ctx-1"}}));
  EXPECT_EQ(browser().page("chat-a"), nullptr);
}

// The second request may arrive while the first is still making the page, and must then end up
// with that same page instead of making another.
TEST_F(BrowserRoutes, TwoEnsuresAtOnceMakeOnePage) {
  const auto caller = agent("chat-a");
  std::vector<std::future<Answer>> answers;
  // The async policy gives each request a thread of its own; the default policy could put both off
  // until get() and run them in turn. The lambda refers to caller, which is declared before the
  // futures and so outlives them.
  for (int i = 0; i < 2; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return act(caller, {{"op", "ensure"}}); }));
  std::vector<json> bodies;
  for (auto& answer : answers) bodies.push_back(body_of(answer.get()));
  ASSERT_EQ(bodies[0].value("available", false), true) << bodies[0].dump();
  EXPECT_EQ(bodies[0]["cdp"]["targetId"], bodies[1]["cdp"]["targetId"]);
  // Equal target ids alone would not show a second page that was made and dropped, so the commands
  // are counted too.
  EXPECT_EQ(devtools.commands("Target.createBrowserContext").size(), 1u);
  EXPECT_EQ(devtools.commands("Target.createTarget").size(), 1u);
  EXPECT_EQ(browser().open_pages(), 1u);
}

TEST_F(BrowserRoutes, AFifthChatClosesTheUnwatchedPageIdleLongest) {
  // The order of these requests sets the order of idleness, chat-1 first. It also pairs the
  // numbers, so the page of chat-2 lives in ctx-2.
  for (const char* chat : {"chat-1", "chat-2", "chat-3"}) ASSERT_EQ(act(device(chat), {{"op", "ensure"}}).status, 200);
  const auto fourth = body_of(act(device("chat-4"), {{"op", "ensure"}}));
  EXPECT_FALSE(fourth.contains("notice")) << "four pages fit";
  // chat-1's page has been idle longest, but it is watched.
  auto watching = test_support::http::WsClient::connect(
      relay->port(), "/api/browser/stream?sessionId=chat-1&ticket=" + ticket("browser_stream"));
  ASSERT_TRUE(watching.has_value()) << watching.error();
  ASSERT_TRUE(watching->read().has_value());
  // The relay counts a viewer on its own time. Without this wait the fifth request could find
  // chat-1 unwatched and close it.
  ASSERT_TRUE(test_support::eventually([&] { return browser().page("chat-1")->viewers.load() == 1; }));

  const auto fifth = body_of(act(device("chat-5"), {{"op", "ensure"}}));
  EXPECT_EQ(fifth["notice"],
            "At most 4 chats have a browser page at once, so the page of the chat idle longest was closed.");
  EXPECT_NE(browser().page("chat-1"), nullptr) << "the watched page stays";
  EXPECT_EQ(browser().page("chat-2"), nullptr);
  // Of the unwatched pages 2, 3 and 4, chat-2 was used first, so its context goes. The count stays
  // at 4: five made, one closed.
  EXPECT_EQ(devtools.wait_for("Target.disposeBrowserContext").at(0)["params"], (json{{"browserContextId", "ctx-2"}}));
  EXPECT_EQ(browser().open_pages(), 4u);
}

// The test reads the socket message by message, so it fixes the order as well as the content:
// meta, the latest frame, changes and notices, then closed and the close frame.
TEST_F(BrowserRoutes, AStreamSendsMetaFramesNoticesAndClosedThenACloseFrameWithoutACode) {
  ASSERT_EQ(act(device("chat-a"), {{"op", "ensure"}}).status, 200);
  auto page = browser().page("chat-a");
  ASSERT_TRUE(page);
  // The frame is set before anyone watches, so a new viewer must be given the stored one. The
  // space in the literal is needed: a hex escape takes in every hex digit that follows, and the f
  // of first is one.
  page->frames.set(std::make_shared<const std::string>("\xFF\xD8 first"));

  auto viewer = test_support::http::WsClient::connect(
      relay->port(), "/api/browser/stream?sessionId=chat-a&ticket=" + ticket("browser_stream"));
  ASSERT_TRUE(viewer.has_value()) << viewer.error();
  auto meta = viewer->read();
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->kind, test_support::http::WsFrameKind::text);
  // Comparing parsed objects leaves the order of members free but allows no extra member. The size
  // is that of the desktop preset.
  EXPECT_EQ(json::parse(meta->data),
            (json{{"type", "meta"}, {"url", ""}, {"title", ""}, {"loading", false}, {"width", 1280}, {"height", 800},
                  {"preset", "desktop"}}));
  auto frame = viewer->read();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->kind, test_support::http::WsFrameKind::binary);
  EXPECT_EQ(frame->data, "\xFF\xD8 first");

  // Input that is not an event gets no answer, and the socket goes on.
  ASSERT_TRUE(viewer->send_text("{}").has_value());
  // The same event without clicks is accepted in the two viewers test, so here it is the click
  // count of 5 that makes it invalid.
  ASSERT_TRUE(viewer->send_text(R"({"type":"down","x":0.5,"y":0.5,"clicks":5})").has_value());
  ASSERT_TRUE(viewer->send_binary("\x01\x02").has_value());
  // A new title makes the relay send meta again. As messages arrive in order, reading the title
  // next shows that the bad input before it drew no answer.
  browser().set_title(*page, "Later");
  auto changed = viewer->read();
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(json::parse(changed->data).value("title", ""), "Later");
  page->notice_channel.send(R"({"type":"dialog","kind":"alert","message":"hi"})");
  auto notice = viewer->read();
  ASSERT_TRUE(notice.has_value());
  // The notice is compared as text, not as parsed JSON, because the relay must pass it on byte for
  // byte.
  EXPECT_EQ(notice->data, R"({"type":"dialog","kind":"alert","message":"hi"})");
  EXPECT_TRUE(devtools.commands("Input.dispatchMouseEvent").empty()) << "no invalid event reached the page";

  ASSERT_EQ(act(device("chat-a"), {{"op", "close"}}).status, 200);
  auto closed = viewer->read();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->data, R"({"type":"closed"})");
  auto end = viewer->read();
  ASSERT_TRUE(end.has_value()) << end.error();
  EXPECT_EQ(end->kind, test_support::http::WsFrameKind::close);
  // Zero is what the client reports when the close frame brought no status code.
  EXPECT_EQ(viewer->close_code(), 0) << "the close frame carries no status code";
}

// Viewers share one screencast: the first to come starts it and the last to leave stops it. A
// button held by a viewer who leaves must not stay down on the page.
TEST_F(BrowserRoutes, TwoViewersStartTheScreencastOnceAndStopItOnceAndALeftButtonIsReleased) {
  ASSERT_EQ(act(device("chat-a"), {{"op", "ensure"}}).status, 200);
  auto page = browser().page("chat-a");
  ASSERT_TRUE(page);
  // The text ends at the ticket so that each viewer can add its own; one ticket could not admit
  // both.
  const std::string stream = "/api/browser/stream?sessionId=chat-a&ticket=";
  auto one = test_support::http::WsClient::connect(relay->port(), stream + ticket("browser_stream"));
  auto two = test_support::http::WsClient::connect(relay->port(), stream + ticket("browser_stream"));
  ASSERT_TRUE(one.has_value() && two.has_value());
  ASSERT_TRUE(one->read().has_value());
  ASSERT_TRUE(two->read().has_value());
  ASSERT_TRUE(test_support::eventually([&] { return page->viewers.load() == 2; }));
  // The start goes out without waiting for its answer, so it may reach the browser after the count.
  EXPECT_EQ(devtools.wait_for("Page.startScreencast").size(), 1u);

  // The first viewer presses a button and leaves without letting go.
  ASSERT_TRUE(one->send_text(R"({"type":"down","x":0.25,"y":0.5})").has_value());
  // The press must have reached the browser before the viewer leaves, or there would be no held
  // button to release.
  ASSERT_TRUE(devtools.wait_for("Input.dispatchMouseEvent").size() == 1);
  ASSERT_TRUE(one->close().has_value());
  // This waits for two mouse commands in all, the press and the release the relay sends for the
  // viewer who left.
  const auto mouse = devtools.wait_for("Input.dispatchMouseEvent", 2);
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(mouse[1]["params"]["type"], "mouseReleased");
  EXPECT_EQ(mouse[1]["params"]["button"], "left");
  // Viewers send positions as fractions of the page: 0.25 of the desktop width 1280 is 320. The
  // release happens where the press was.
  EXPECT_EQ(mouse[1]["params"]["x"], 320.0);
  EXPECT_EQ(page->pressed(), std::nullopt);
  // Only when the relay has counted the first viewer out does the missing stop command mean
  // anything.
  ASSERT_TRUE(test_support::eventually([&] { return page->viewers.load() == 1; }));
  EXPECT_TRUE(devtools.commands("Page.stopScreencast").empty()) << "one viewer still watches";

  ASSERT_TRUE(two->close().has_value());
  EXPECT_EQ(devtools.wait_for("Page.stopScreencast").size(), 1u);
  ASSERT_TRUE(test_support::eventually([&] { return page->viewers.load() == 0; }));
  EXPECT_EQ(devtools.commands("Page.startScreencast").size(), 1u) << "the second viewer joined the running screencast";
}

// The order of the checks shows in what each refusal costs: a foreign Origin is turned away before
// the ticket is looked up, so the ticket is not spent.
TEST_F(BrowserRoutes, TheStreamAdmitsByOriginThenTicketThenCaller) {
  ASSERT_EQ(act(device("chat-a"), {{"op", "ensure"}}).status, 200);
  const auto kept = ticket("browser_stream");
  const auto refused = upgrade("/api/browser/stream?sessionId=chat-a&ticket=" + kept, {{"origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(body_of(refused), error("invalid access key"));

  // The tickets are issued while the table is built. A ticket for another route does not admit,
  // and as these requests carry no other credential, the caller check that follows gives 401. The
  // row for chat-b has a good ticket and fails only on its missing page.
  const struct {
    const char* what;
    std::string target;
    int status;
    json answer;
  } cases[] = {
      {"a ticket without a chat", "/api/browser/stream?ticket=" + ticket("browser_stream"), 400,
       error("name the chat in sessionId")},
      {"another route's ticket goes to the caller check", "/api/browser/stream?sessionId=chat-a&ticket=" + ticket("simulator_stream"),
       401, error("invalid access key")},
      {"a chat without a page", "/api/browser/stream?sessionId=chat-b&ticket=" + ticket("browser_stream"), 409, error(kNoPage)},
  };
  for (const auto& c : cases) {
    const auto answer = upgrade(c.target, {});
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(body_of(answer), c.answer) << c.what;
  }
  // The ticket the refused Origin carried is still good, once.
  auto admitted = test_support::http::WsClient::connect(relay->port(), "/api/browser/stream?sessionId=chat-a&ticket=" + kept);
  ASSERT_TRUE(admitted.has_value()) << admitted.error();
  // The spent ticket counts for nothing, so the request falls to the caller check without a
  // credential.
  EXPECT_EQ(upgrade("/api/browser/stream?sessionId=chat-a&ticket=" + kept, {}).status, 401) << "a ticket is used once";
}

// An agent's DevTools socket: the chat's capability (or the one-use ticket of its endpoint) lets it
// through to a connection of its own to the browser, whose messages pass unchanged both ways, while the
// relay's own connection goes on.
TEST_F(BrowserRoutes, TheAgentsDevtoolsSocketNeedsTheChatsCapabilityAndPassesMessagesThrough) {
  const auto mine = agent("chat-a");
  const auto opened = body_of(act(mine, {{"op", "ensure"}}));
  const auto endpoint = opened["cdp"].value("endpoint", "");
  const auto prefix = "ws://127.0.0.1:" + std::to_string(relay->port());
  // This has to be an ASSERT: the path is later cut from the endpoint by the length of this
  // prefix, which makes sense only if the prefix is there.
  ASSERT_TRUE(endpoint.starts_with(prefix + "/api/browser/cdp?ticket=")) << opened.dump();

  // The capability belongs to chat-b while the header names chat-a, the chat that has the page.
  // The credential decides, so the page stays out of reach.
  const Headers theirs_named = {agent("chat-b")[0], {"x-pelorin-session", "chat-a"}};
  // Only the peer address or the Origin is wrong in the rows that carry the chat's own capability,
  // so those refusals do not come from the credential. A device key, enough for the page actions,
  // is not enough here.
  const struct {
    const char* what;
    std::string target;
    Headers headers;
    int status;
    json answer;
  } refused[] = {
      {"another machine", "/api/browser/cdp", {mine[0], {"x-harness-peer", "100.90.1.2"}}, 403,
       error("the browser's DevTools are reached on this Mac only")},
      {"no credential", "/api/browser/cdp", {}, 401, error("invalid access key")},
      {"a paired device", "/api/browser/cdp", device("chat-a"), 401, error("invalid access key")},
      {"a capability naming another chat", "/api/browser/cdp", theirs_named, 403, error("capability is scoped to another session")},
      {"a device's ticket of another route", "/api/browser/cdp?ticket=" + ticket("browser_stream"), {}, 401,
       error("invalid access key")},
      {"another page's origin", "/api/browser/cdp", {mine[0], {"origin", "https://evil.example"}}, 401,
       error("invalid access key")},
  };
  for (const auto& c : refused) {
    const auto answer = upgrade(c.target, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(body_of(answer), c.answer) << c.what;
  }
  // The route is refused when the ticket is asked for, so a device cannot get round the 401 above
  // with a ticket. An agent gets its ticket inside the endpoint.
  EXPECT_EQ(call("POST", "/api/ws-ticket?route=browser_cdp", key_only()).status, 400) << "no device gets its tickets";

  // Through the capability: a command on the page's session reaches the browser as sent, and its answer
  // comes back as the browser sent it.
  auto socket = test_support::http::WsClient::connect(relay->port(), "/api/browser/cdp", mine);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  const std::string command = R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+2"},"sessionId":"session-target-1"})";
  // The fake browser does not evaluate anything; it returns this fixed value. The outer result in
  // the expected answer is the protocol's and the inner one belongs to Runtime.evaluate.
  devtools.answer_result("Runtime.evaluate", {{"result", {{"type", "number"}, {"value", 3}}}});
  ASSERT_TRUE(socket->send_text(command).has_value());
  const auto answer = socket->read();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(json::parse(answer->data), json::parse(R"({"id":1,"result":{"result":{"type":"number","value":3}}})"));
  // The whole command is compared, so the id and the sessionId must reach the browser as the agent
  // wrote them, without renumbering.
  EXPECT_EQ(devtools.commands("Runtime.evaluate").back(), json::parse(command));
  EXPECT_EQ(act(mine, {{"op", "reload"}}).status, 200) << "the relay's own connection goes on";
  ASSERT_TRUE(socket->close().has_value());

  // Through the endpoint's ticket, once.
  const auto path = endpoint.substr(prefix.size());
  auto ticketed = test_support::http::WsClient::connect(relay->port(), path);
  ASSERT_TRUE(ticketed.has_value()) << ticketed.error();
  ASSERT_TRUE(ticketed->send_text(R"({"id":7,"method":"Browser.getVersion"})").has_value());
  const auto version = ticketed->read();
  ASSERT_TRUE(version.has_value()) << version.error();
  // Only the id is checked: it shows that the answer belongs to this request, whatever version the
  // fake browser reports.
  EXPECT_EQ(json::parse(version->data)["id"], 7);
  EXPECT_EQ(upgrade(path, {}).status, 401) << "the endpoint's ticket is used once";

  devtools.disconnect();
  // Without the wait the relay might still hold its connection and admit the socket.
  ASSERT_TRUE(test_support::eventually([&] { return browser().connected() == nullptr; }));
  // The capability is still good, so the 503 speaks of the browser and not of the caller.
  const auto gone = upgrade("/api/browser/cdp", mine);
  EXPECT_EQ(gone.status, 503);
  EXPECT_EQ(body_of(gone), error("the browser is not running"));
}

}  // namespace
