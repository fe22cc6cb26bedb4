// The browser routes end to end on the real relay and Debian's headless Chromium, with a fixture site on
// 127.0.0.1: an agent navigates its chat's page, steps through its history, opens a file of its chat
// and drives its page over its own DevTools socket, and a viewer on the stream socket sees the page,
// clicks it and types into it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "core/session.hpp"
#include "relay/browser/service.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/processes.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace {

namespace fs = std::filesystem;
using base::http::HeaderField;
using nlohmann::json;
using test_support::http::WsFrameKind;

constexpr const char* kKey = "browser-chromium-master-key";

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

test_support::http::ScriptedAnswer html(std::string body) {
  return {.status = 200, .headers = {{"content-type", "text/html; charset=utf-8"}}, .body = std::move(body), .delay = {}};
}

class BrowserRoutesChromium : public ::testing::Test {
 protected:
  BrowserRoutesChromium() {
    site.answer("GET", "/one.html", html("<title>One</title>"));
    site.answer("GET", "/two.html", html("<title>Two</title>"));
    // One field over the whole page: a click focuses it, and what is typed becomes the title.
    site.answer("GET", "/form.html",
                html(R"(<title>Form</title><input id="field" style="position:fixed;inset:0;width:100%;height:100%"
                      onmousedown="document.title='pressed'" oninput="document.title='typed:'+this.value">)"));
    core::session::SessionMeta meta;
    meta.id = "chat-a";
    meta.cwd = work.string();
    fs::create_directories(work / "site pages");
    std::ofstream(work / "site pages" / "näme #1.html") << "<title>From a file</title>";
    relay.state().sessions.chats->insert_pending(meta);
    agent = {{"authorization", "Bearer " + relay.state().access->capabilities->mint("chat-a")}};
  }
  ~BrowserRoutesChromium() override {
    relay.shutdown(false);
    EXPECT_TRUE(test_support::kill_processes_naming(temp.path().string())) << "the browser outlived the relay";
  }

  json act(const json& body) {
    auto answer = test_support::http::fetch(relay.port(), "POST", "/api/browser/action", agent, body.dump());
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return nullptr;
    auto value = json::parse(answer->body, nullptr, false);
    value["status"] = answer->status;
    return value;
  }

  // Whether the page's `member` becomes `value`, as the status route reports it. An action's answer
  // may come before a history step has reached the page's address: it waits only a moment for it.
  bool shows(const std::string& member, const std::string& value) {
    return test_support::eventually([&] {
      auto answer = test_support::http::fetch(relay.port(), "GET", "/api/browser", agent);
      return answer && json::parse(answer->body, nullptr, false)["page"].value(member, "") == value;
    });
  }
  bool titled(const std::string& title) { return shows("title", title); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(site.port()) + path; }

  test_support::TempDir temp;
  // Chromium writes caches and settings under the home folder, and its singleton socket under the
  // temporary folder, where a browser killed at the test's end leaves it.
  test_support::ScopedVariable home{"HOME", (temp / "home").string()};
  test_support::ScopedVariable tmpdir{"TMPDIR", temp.path().string()};
  const fs::path work = temp / "work";
  test_support::http::ScriptedService site;
  test_support::relay::RelayHarness relay{{.support = temp / "support", .key = kKey}};
  std::vector<HeaderField> agent;
};

TEST_F(BrowserRoutesChromium, AnAgentNavigatesStepsThroughHistoryAndOpensAFileOfItsChat) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium package is missing; scripts/setup installs it";
  const auto first = act({{"op", "navigate"}, {"url", url("/one.html")}});
  ASSERT_EQ(first["status"], 200) << first.dump();
  EXPECT_EQ(first["page"]["url"], url("/one.html"));
  EXPECT_TRUE(first["cdp"].value("endpoint", "").starts_with("ws://127.0.0.1:")) << first.dump();
  EXPECT_EQ(first["downloads"], (work / "downloads").string());
  ASSERT_TRUE(titled("One"));
  ASSERT_EQ(act({{"op", "navigate"}, {"url", url("/two.html")}})["status"], 200);
  ASSERT_TRUE(titled("Two"));

  ASSERT_EQ(act({{"op", "back"}})["status"], 200);
  EXPECT_TRUE(shows("url", url("/one.html")));
  ASSERT_EQ(act({{"op", "back"}})["status"], 200);
  EXPECT_TRUE(shows("url", "about:blank"));
  EXPECT_EQ(act({{"op", "back"}})["error"], "There is no earlier page to go back to");
  ASSERT_EQ(act({{"op", "forward"}})["status"], 200);
  ASSERT_EQ(act({{"op", "forward"}})["status"], 200);
  EXPECT_TRUE(shows("url", url("/two.html")));
  EXPECT_EQ(act({{"op", "forward"}})["error"], "There is no later page to go forward to");

  ASSERT_EQ(act({{"op", "navigate"}, {"path", "site pages/näme #1.html"}})["status"], 200);
  const auto canonical = fs::canonical(work).string();
  EXPECT_TRUE(shows("url", "file://" + canonical + "/site%20pages/n%C3%A4me%20%231.html"));
  ASSERT_TRUE(titled("From a file"));
  EXPECT_EQ(act({{"op", "navigate"}, {"path", "missing.html"}})["status"], 409);

  const auto refused = act({{"op", "navigate"}, {"url", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"}});
  EXPECT_EQ(refused["status"], 503);
  EXPECT_EQ(refused["error"], "The page did not load: net::ERR_CONNECTION_REFUSED");
}

TEST_F(BrowserRoutesChromium, AViewerSeesThePageClicksItAndTypesIntoIt) {
  ASSERT_EQ(act({{"op", "navigate"}, {"url", url("/form.html")}})["status"], 200);
  ASSERT_TRUE(titled("Form"));
  const auto ticket = test_support::http::fetch(relay.port(), "POST", "/api/ws-ticket?route=browser_stream",
                                                {{"authorization", std::string("Bearer ") + kKey}});
  ASSERT_TRUE(ticket.has_value());
  auto viewer = test_support::http::WsClient::connect(
      relay.port(), "/api/browser/stream?sessionId=chat-a&ticket=" + json::parse(ticket->body).value("ticket", ""));
  ASSERT_TRUE(viewer.has_value()) << viewer.error();
  auto meta = viewer->read();
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(json::parse(meta->data).value("title", ""), "Form");

  // Pictures and metas come as the page changes; the test reads until it has what it waits for.
  const auto read_until = [&](auto accepted) {
    for (int i = 0; i < 500; ++i) {
      auto frame = viewer->read();
      if (!frame) return false;
      if (accepted(*frame)) return true;
    }
    return false;
  };
  EXPECT_TRUE(read_until([](const test_support::http::WsFrame& frame) {
    return frame.kind == WsFrameKind::binary && frame.data.starts_with("\xFF\xD8");
  })) << "a JPEG picture comes";

  ASSERT_TRUE(viewer->send_text(R"({"type":"down","x":0.5,"y":0.5})").has_value());
  ASSERT_TRUE(viewer->send_text(R"({"type":"up","x":0.5,"y":0.5})").has_value());
  ASSERT_TRUE(viewer->send_text(R"({"type":"text","text":"hi"})").has_value());
  EXPECT_TRUE(read_until([](const test_support::http::WsFrame& frame) {
    return frame.kind == WsFrameKind::text && json::parse(frame.data, nullptr, false).value("title", "") == "typed:hi";
  })) << "the typed text reaches the title, and a meta message carries it";
  ASSERT_TRUE(viewer->close().has_value());
}

// The agent speaks DevTools to the browser as if it had it to itself: it attaches to its page's target,
// evaluates there and hears its session's events, while the relay's own connection drives the same
// page on.
TEST_F(BrowserRoutesChromium, AnAgentDrivesItsPageOverItsOwnDevtoolsSocket) {
  const auto opened = act({{"op", "navigate"}, {"url", url("/one.html")}});
  ASSERT_EQ(opened["status"], 200) << opened.dump();
  ASSERT_TRUE(titled("One"));
  auto socket = test_support::http::WsClient::connect(relay.port(), "/api/browser/cdp", agent);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  // The answer to `id`, past the events that come before it, which are kept.
  std::vector<json> events;
  const auto answer_to = [&](int id) -> json {
    for (int i = 0; i < 200; ++i) {
      auto frame = socket->read();
      if (!frame) return nullptr;
      auto message = json::parse(frame->data, nullptr, false);
      if (message.value("id", 0) == id) return message;
      events.push_back(std::move(message));
    }
    return nullptr;
  };
  json attach = {{"id", 1}, {"method", "Target.attachToTarget"},
                 {"params", {{"targetId", opened["cdp"]["targetId"]}, {"flatten", true}}}};
  ASSERT_TRUE(socket->send_text(attach.dump()).has_value());
  const auto attached = answer_to(1);
  const auto session = attached["result"].value("sessionId", "");
  ASSERT_FALSE(session.empty()) << attached.dump();
  EXPECT_FALSE(attached.contains("sessionId")) << "a browser-level answer, as on a connection of its own";

  json evaluate = {{"id", 2}, {"method", "Runtime.evaluate"}, {"sessionId", session},
                   {"params", {{"expression", "document.title + ' ' + (6 * 7)"}, {"returnByValue", true}}}};
  ASSERT_TRUE(socket->send_text(evaluate.dump()).has_value());
  EXPECT_EQ(answer_to(2)["result"]["result"]["value"], "One 42");

  ASSERT_TRUE(socket->send_text(json{{"id", 3}, {"method", "Runtime.enable"}, {"sessionId", session}, {"params", json::object()}}.dump())
                  .has_value());
  EXPECT_EQ(answer_to(3)["sessionId"], session);
  EXPECT_TRUE(std::ranges::any_of(events, [&](const json& event) {
    return event.value("method", "") == "Runtime.executionContextCreated" && event.value("sessionId", "") == session;
  })) << "its session's events";

  ASSERT_EQ(act({{"op", "navigate"}, {"url", url("/two.html")}})["status"], 200) << "the relay's own connection drives on";
  EXPECT_TRUE(titled("Two"));
  ASSERT_TRUE(socket->send_text(evaluate.dump()).has_value());
  EXPECT_EQ(answer_to(2)["result"]["result"]["value"], "Two 42");

  // The agent goes, and its session with it.
  ASSERT_TRUE(socket->close().has_value());
  const auto chrome = relay.state().features.browser->connected();
  ASSERT_TRUE(chrome);
  base::async::Runtime runtime(1);
  const auto gone = [&] {
    json params = {{"expression", "1"}};
    const auto answer = base::async::block_on(runtime.executor(), chrome->cdp->call("Runtime.evaluate", params, session));
    return !answer && answer.error() == "Session with given id not found.";
  };
  EXPECT_TRUE(test_support::eventually(gone));
}

}  // namespace
