// The keeper's router, step by step: each client speaks through a browser session of its own with ids
// of its own, answers and session events reach only the client they belong to, and a client that goes
// takes its sessions with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/browser/keeper/router.hpp"
#include "tests/support/base/nested_json.hpp"

namespace {

using nlohmann::json;
using relay::browser::keeper::ClientId;
using relay::browser::keeper::Routed;
using relay::browser::keeper::Router;

std::vector<json> parsed(const std::vector<std::string>& texts) {
  std::vector<json> out;
  for (const auto& text : texts) out.push_back(json::parse(text));
  return out;
}

// What reached each client, parsed, as (client, message).
std::vector<std::pair<ClientId, json>> delivered(const Routed& routed) {
  std::vector<std::pair<ClientId, json>> out;
  for (const auto& delivery : routed.to_clients) out.emplace_back(delivery.client, json::parse(delivery.text));
  return out;
}

class KeeperRouter : public ::testing::Test {
 protected:
  // Connects the client, and has the browser give it the browser session `session`.
  void connect(ClientId client, const std::string& session) {
    const auto asked = parsed(router.connect(client).to_browser);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"], "Target.attachToBrowserTarget");
    EXPECT_FALSE(asked[0].contains("sessionId"));
    const auto made = router.from_browser(json{{"id", asked[0]["id"]}, {"result", {{"sessionId", session}}}}.dump());
    EXPECT_TRUE(made.to_clients.empty());
  }

  // The client's command as it goes out on the pipe.
  json sent(ClientId client, const json& command) {
    const auto out = parsed(router.from_client(client, command.dump()).to_browser);
    return out.size() == 1 ? out[0] : json();
  }

  Router router;
};

TEST_F(KeeperRouter, EachClientSpeaksThroughABrowserSessionOfItsOwnWithIdsOfItsOwn) {
  // What a client sends before its session exists waits for it.
  const auto asked = parsed(router.connect(1).to_browser);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(router.from_client(1, R"({"id":1,"method":"Browser.getVersion","params":{}})").to_browser.empty());
  const auto made = router.from_browser(json{{"id", asked[0]["id"]}, {"result", {{"sessionId", "B1"}}}}.dump());
  const auto flushed = parsed(made.to_browser);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0]["sessionId"], "B1");
  EXPECT_EQ(flushed[0]["method"], "Browser.getVersion");
  connect(2, "B2");

  // The same id from both clients goes out under two ids, and each answer comes back to its asker with
  // the id it gave and without its browser session.
  const auto first = flushed[0]["id"];
  const auto second = sent(2, {{"id", 1}, {"method", "Browser.getVersion"}, {"params", json::object()}});
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["sessionId"], "B2");
  EXPECT_NE(second["id"], first);
  const auto to_second = delivered(router.from_browser(json{{"id", second["id"]}, {"result", {{"product", "two"}}}, {"sessionId", "B2"}}.dump()));
  const auto to_first = delivered(router.from_browser(json{{"id", first}, {"result", {{"product", "one"}}}, {"sessionId", "B1"}}.dump()));
  ASSERT_EQ(to_first.size(), 1u);
  ASSERT_EQ(to_second.size(), 1u);
  EXPECT_EQ(to_first[0], (std::pair<ClientId, json>{1, {{"id", 1}, {"result", {{"product", "one"}}}}}));
  EXPECT_EQ(to_second[0], (std::pair<ClientId, json>{2, {{"id", 1}, {"result", {{"product", "two"}}}}}));
  EXPECT_TRUE(router.from_browser(json{{"id", first}, {"result", json::object()}}.dump()).to_clients.empty())
      << "an answer comes once";

  // A command for a session goes out on it; the answer to an unknown session, which the browser gives
  // without any session, still finds its asker by id.
  const auto on_page = sent(2, {{"id", 9}, {"method", "Runtime.evaluate"}, {"sessionId", "nobody's"}});
  EXPECT_EQ(on_page["sessionId"], "nobody's");
  const auto refused = delivered(router.from_browser(
      json{{"id", on_page["id"]}, {"error", {{"code", -32001}, {"message", "Session with given id not found."}}}}.dump()));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].first, 2u);
  EXPECT_EQ(refused[0].second["id"], 9);
}

TEST_F(KeeperRouter, SessionEventsReachOnlyTheClientThatMadeTheSession) {
  connect(1, "B1");
  connect(2, "B2");
  // Client 1 attaches by command; client 2's session comes by auto-attach on its browser session, and
  // a session attached inside that one is client 2's too.
  const auto attach = sent(1, {{"id", 5}, {"method", "Target.attachToTarget"}, {"params", {{"targetId", "T"}}}});
  (void)router.from_browser(json{{"id", attach["id"]}, {"result", {{"sessionId", "S1"}}}, {"sessionId", "B1"}}.dump());
  const auto announced = delivered(router.from_browser(
      json{{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S2"}}}, {"sessionId", "B2"}}.dump()));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].first, 2u);
  EXPECT_FALSE(announced[0].second.contains("sessionId")) << "a browser-level event of its own connection";
  (void)router.from_browser(json{{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S2-inner"}}}, {"sessionId", "S2"}}.dump());

  struct Case {
    const char* what;
    std::string event;
    std::vector<ClientId> to;
    bool unchanged;
  };
  const Case cases[] = {
      {"client 1's session", R"({"sessionId":"S1","method":"Page.loadEventFired","params":{"timestamp":1.5}})", {1}, true},
      {"client 2's session", R"({"method":"Runtime.consoleAPICalled","sessionId":"S2"})", {2}, true},
      {"inside client 2's session", R"({"method":"Page.frameNavigated","sessionId":"S2-inner"})", {2}, true},
      {"client 1's discovery", R"({"method":"Target.targetCreated","params":{},"sessionId":"B1"})", {1}, false},
      {"a session nobody made", R"({"method":"Page.loadEventFired","sessionId":"S9"})", {}, true},
      {"the pipe's own level", R"({"method":"Target.targetCreated","params":{}})", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto routed = router.from_browser(c.event);
    std::vector<ClientId> to;
    for (const auto& delivery : routed.to_clients) {
      to.push_back(delivery.client);
      if (c.unchanged) {
        EXPECT_EQ(delivery.text, c.event);
      } else {
        EXPECT_FALSE(json::parse(delivery.text).contains("sessionId"));
      }
    }
    EXPECT_EQ(to, c.to);
  }

  // A session that detaches is nobody's any more.
  (void)router.from_browser(json{{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}}}, {"sessionId", "B1"}}.dump());
  EXPECT_TRUE(router.from_browser(R"({"method":"Page.loadEventFired","sessionId":"S1"})").to_clients.empty());
}

TEST_F(KeeperRouter, AClientThatGoesTakesItsSessionsAndItsAnswersWithIt) {
  connect(1, "B1");
  connect(2, "B2");
  const auto attach = sent(1, {{"id", 5}, {"method", "Target.attachToTarget"}, {"params", {{"targetId", "T"}}}});
  (void)router.from_browser(json{{"id", attach["id"]}, {"result", {{"sessionId", "S1"}}}, {"sessionId", "B1"}}.dump());
  const auto waiting = sent(1, {{"id", 6}, {"method", "Page.navigate"}, {"sessionId", "S1"}});

  const auto detach = parsed(router.disconnect(1).to_browser);
  ASSERT_EQ(detach.size(), 1u);
  EXPECT_EQ(detach[0]["method"], "Target.detachFromTarget");
  EXPECT_EQ(detach[0]["params"], (json{{"sessionId", "B1"}}));
  EXPECT_FALSE(detach[0].contains("sessionId")) << "the keeper's own command, on the pipe's own level";
  EXPECT_TRUE(router.from_browser(json{{"id", waiting["id"]}, {"result", json::object()}, {"sessionId", "S1"}}.dump()).to_clients.empty());
  EXPECT_TRUE(router.from_browser(R"({"method":"Page.loadEventFired","sessionId":"S1"})").to_clients.empty());
  EXPECT_TRUE(router.from_client(1, R"({"id":7,"method":"Browser.getVersion"})").to_browser.empty());
  EXPECT_EQ(router.clients(), 1u);

  // A client that goes before its browser session came has the session detached once it comes.
  const auto asked = parsed(router.connect(3).to_browser);
  EXPECT_TRUE(router.disconnect(3).to_browser.empty());
  const auto late = parsed(router.from_browser(json{{"id", asked[0]["id"]}, {"result", {{"sessionId", "B3"}}}}.dump()).to_browser);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["params"], (json{{"sessionId", "B3"}}));
}

TEST_F(KeeperRouter, AClientWithoutABrowserSessionIsLetGo) {
  // The browser refuses the session, or drops it later.
  const auto asked = parsed(router.connect(1).to_browser);
  EXPECT_EQ(router.from_browser(json{{"id", asked[0]["id"]}, {"error", {{"message", "Not allowed"}}}}.dump()).dropped,
            std::vector<ClientId>{1});
  connect(2, "B2");
  EXPECT_EQ(router.from_browser(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"B2"}})").dropped,
            std::vector<ClientId>{2});
  EXPECT_EQ(router.clients(), 0u);
}

TEST_F(KeeperRouter, WhatIsNoCommandIsAnsweredAsTheBrowserWouldAndNeverSent) {
  connect(1, "B1");
  struct Case {
    std::string text;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"not json", -32700, "Message must be valid JSON"},
      {"[1]", -32600, "Message must be an object"},
      {R"({"method":"Browser.getVersion"})", -32600, "Message must have integer 'id' property"},
      {R"({"id":"1","method":"Browser.getVersion"})", -32600, "Message must have integer 'id' property"},
      {R"({"id":1.5,"method":"Browser.getVersion"})", -32600, "Message must have integer 'id' property"},
      // Nesting without end is refused before any value is built: the keeper serves every chat's browser.
      {R"({"id":1,"method":"Runtime.evaluate","params":)" + test_support::nested_arrays() + "}", -32700,
       "Message must be valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto routed = router.from_client(1, c.text);
    EXPECT_TRUE(routed.to_browser.empty());
    EXPECT_EQ(delivered(routed), (std::vector<std::pair<ClientId, json>>{{1, {{"error", {{"code", c.code}, {"message", c.message}}}}}}));
  }
  EXPECT_TRUE(router.from_browser(R"({"method":"Page.deep","params":)" + test_support::nested_arrays() + "}").to_clients.empty())
      << "a browser message nested without end reaches nobody";
  // A negative id is the client's to choose.
  EXPECT_TRUE(sent(1, {{"id", -3}, {"method", "Browser.getVersion"}}).is_object());
}

}  // namespace
