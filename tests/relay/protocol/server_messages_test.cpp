/*
 * Pins the exact JSON text of the messages the relay server sends. A table pairs the result of a
 * builder from `server_messages` with its expected text, and one loop serializes the message and
 * compares the two as strings. Key order, spacing and the difference between a missing key and a
 * null one therefore all count.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/project.hpp"
#include "relay/protocol/server_messages.hpp"

namespace messages = relay::server_messages;

TEST(ServerMessages, EachTypeHasItsExactCompactSortedShape) {
  using namespace std::chrono;
  // 1767225600 seconds after the epoch is 2026-01-01T00:00:00Z, and 120000000 ns add 0.12 s. The
  // expected text ends in `.12Z`, so trailing zeros of the fraction are dropped.
  const auto now = system_clock::time_point{seconds{1767225600} + nanoseconds{120000000}};
  core::project::SidebarState sidebar;
  sidebar.layout = {{"width", 280}};
  // Entered with s2 first, so that the expected `{"s1":1,"s2":3}` shows the keys being sorted.
  sidebar.unread = {{"s2", 3}, {"s1", 1}};

  struct Case {
    const char* name;
    nlohmann::json message;
    std::string text;
  };
  // The builders run while this table is filled, before the first comparison. An argument of
  // `std::nullopt` leaves its key out, but values that are merely empty stay: `streamSeq` 0, an
  // empty `ops` array, an empty `sessionId` or `requestId`, and a null inside `data`. Snapshots
  // and changes share one `type`, and a reader tells them apart by whether `snapshot` or `ops` is
  // present.
  const std::vector<Case> cases = {
      {"connected, resumable", messages::connected("ab12", now),
       R"({"resumeId":"ab12","serverTime":"2026-01-01T00:00:00.12Z","type":"connected"})"},
      {"connected", messages::connected(std::nullopt, now), R"({"serverTime":"2026-01-01T00:00:00.12Z","type":"connected"})"},
      {"sessions snapshot", messages::sessions_snapshot(4, {{"sessions", nlohmann::json::array()}}, 0),
       R"({"seq":4,"snapshot":{"sessions":[]},"streamSeq":0,"type":"sessions_delta"})"},
      {"sessions snapshot, not resumable", messages::sessions_snapshot(0, {{"sessions", nlohmann::json::array()}}, std::nullopt),
       R"({"seq":0,"snapshot":{"sessions":[]},"type":"sessions_delta"})"},
      {"sessions change", messages::sessions_change(5, nlohmann::json::parse(R"([["s",["sessions",0,"name"],"x"]])")),
       R"({"ops":[["s",["sessions",0,"name"],"x"]],"seq":5,"type":"sessions_delta"})"},
      {"session status", messages::session_status(nlohmann::json::object()), R"({"statuses":{},"type":"session_status"})"},
      {"session status with entries",
       messages::session_status({{"s1", {{"status", "running"}, {"working", true}, {"managed", true}, {"external", false}}}}),
       R"({"statuses":{"s1":{"external":false,"managed":true,"status":"running","working":true}},"type":"session_status"})"},
      {"sidebar state", messages::sidebar_state(sidebar),
       R"({"sidebarState":{"layout":{"width":280},"unread":{"s1":1,"s2":3}},"type":"sidebar_state"})"},
      {"empty sidebar state", messages::sidebar_state(core::project::SidebarState{}),
       R"({"sidebarState":{"layout":null,"unread":{}},"type":"sidebar_state"})"},
      {"transcript ops", messages::transcript_delta("s1", 12, nlohmann::json::array(), std::nullopt),
       R"({"ops":[],"seq":12,"sessionId":"s1","type":"transcript_delta"})"},
      {"transcript snapshot", messages::transcript_delta("s1", 0, std::nullopt, nlohmann::json{{"messages", nlohmann::json::array()}}),
       R"({"seq":0,"sessionId":"s1","snapshot":{"messages":[]},"type":"transcript_delta"})"},
      {"rpc event", messages::rpc_event("s1", {{"type", "agent_end"}, {"b", 1}, {"a", 2}}),
       R"({"event":{"a":2,"b":1,"type":"agent_end"},"sessionId":"s1","type":"rpc_event"})"},
      {"settings changed", messages::rpc_event("", messages::settings_changed_event()),
       R"({"event":{"type":"settings_changed"},"sessionId":"","type":"rpc_event"})"},
      {"browser changed",
       messages::browser_changed("s1", true, {false, "Example", "https://example.invalid/"},
                                 {768, 1024, relay::browser::Preset::tablet}),
       R"({"open":true,"page":{"loading":false,"title":"Example","url":"https://example.invalid/"},"sessionId":"s1",)"
       R"("type":"browser_changed","viewport":{"height":1024,"preset":"tablet","width":768}})"},
      {"document changed", messages::document_changed("s1", "notes/plan.md", false),
       R"({"open":false,"path":"notes/plan.md","sessionId":"s1","type":"document_changed"})"},
      {"response with data", messages::response_ok("r1", nlohmann::json{{"z", 1}, {"a", nullptr}}),
       R"({"data":{"a":null,"z":1},"ok":true,"requestId":"r1","type":"response"})"},
      {"response without a value", messages::response_ok("", std::nullopt), R"({"ok":true,"requestId":"","type":"response"})"},
      {"failed response", messages::response_error("r2", "unknown command"),
       R"({"error":"unknown command","ok":false,"requestId":"r2","type":"response"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing strings is stricter than comparing parsed JSON, where the order of keys in an
    // object would not matter. A mismatch does not stop the loop.
    EXPECT_EQ(base::json::dump(c.message), c.text);
  }
}
