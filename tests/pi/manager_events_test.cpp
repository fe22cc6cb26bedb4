/*
 * Pins how session events are judged on their way through the manager: one function decides what
 * is relayed and whether the session is to be forgotten, the other sorts events by what they mean
 * for a hand-over. Both are called with plain JSON values and no manager or daemon, so each table
 * row stands alone. Events can be any JSON, so texts, arrays and members of the wrong type are
 * included and must pass through or count as "other" without an exception.
 */
#include "pi/manager/events.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using pi::manager::DrainEventKind;

TEST(SessionEventFilter, TurnsClosedSessionsIntoProcessExitsAndForgetsThem) {
  struct Case {
    json event;
    bool forget;
    json relayed;
  };
  // The fallback for closings that carry no usable text.
  const json exit_text = {{"type", "relay_process_exit"}, {"message", "agentd session closed"}};
  // An "error" member decides alone once it is present, even when empty. With a number or null
  // there the fallback text is used and "reason" is ignored: error 3 with reason "x" gives "agentd
  // session closed". Only without "error" is "reason" read.
  const Case cases[] = {
      {{{"type", "session_closed"}, {"error", "pi crashed"}}, true, {{"type", "relay_process_exit"}, {"message", "pi crashed"}}},
      {{{"type", "session_closed"}, {"error", ""}, {"reason", "r"}}, true, {{"type", "relay_process_exit"}, {"message", ""}}},
      {{{"type", "session_closed"}, {"reason", "x"}}, true, {{"type", "relay_process_exit"}, {"message", "x"}}},
      {{{"type", "session_closed"}, {"error", 3}, {"reason", "x"}}, true, exit_text},
      {{{"type", "session_closed"}, {"reason", 3}}, true, exit_text},
      {{{"type", "session_closed"}, {"error", nullptr}, {"reason", "x"}}, true, exit_text},
      {{{"type", "session_closed"}}, true, exit_text},
      {{{"type", "relay_process_exit"}, {"message", "gone"}}, true, {{"type", "relay_process_exit"}, {"message", "gone"}}},
      {{{"type", "agentd_down"}}, false, {{"type", "agentd_down"}}},
      {{{"type", "message_update"}, {"delta", "a"}}, false, {{"type", "message_update"}, {"delta", "a"}}},
      {{{"kind", "session_closed"}}, false, {{"kind", "session_closed"}}},
      {"session_closed", false, "session_closed"},
      {json::array({"session_closed"}), false, json::array({"session_closed"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    const auto outcome = pi::manager::filter_session_event(c.event);
    EXPECT_EQ(outcome.forget_session, c.forget);
    EXPECT_EQ(outcome.event, c.relayed);
  }
}

TEST(DrainEventFilter, ReadsTheEventsThatConcernHandOvers) {
  struct Case {
    std::optional<std::string> session;
    json event;
    DrainEventKind kind;
  };
  // A lost daemon and an exited process count as the same kind here, though the filter above
  // forgets the session only for the second. Without a session id even a known type is "other".
  const Case cases[] = {
      {"a", {{"type", "agent_end"}}, DrainEventKind::agent_end},
      {"a", {{"type", "agent_settled"}}, DrainEventKind::agent_settled},
      {"a", {{"type", "session_closed"}, {"reason", "x"}}, DrainEventKind::session_closed},
      {"a", {{"type", "agentd_down"}}, DrainEventKind::daemon_lost_session},
      {"a", {{"type", "relay_process_exit"}, {"message", "m"}}, DrainEventKind::daemon_lost_session},
      {"a", {{"type", "message_start"}}, DrainEventKind::other},
      {std::nullopt, {{"type", "agent_settled"}}, DrainEventKind::other},
      {"a", {{"type", 5}}, DrainEventKind::other},
      {"a", json::array({"agent_end"}), DrainEventKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event.dump());
    EXPECT_EQ(pi::manager::classify_drain_event(c.session, c.event), c.kind);
  }
}

}  // namespace
