// A directory frame's operations taken session by session give what they give on the whole directory:
// the same sessions, the same refusal, the same publication.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/delta.hpp"
#include "relay/state/listed_sessions.hpp"

namespace {

using nlohmann::json;
using core::delta::Operations;

// Holds a list and a string inside the sessions, so that operations on list elements and on text
// have something to work on.
const json kDirectory = {{"sessions", json::array({{{"id", "A"}, {"name", "a"}, {"tags", {1, 2}}},
                                                    {{"id", "B"}, {"name", "b"}, {"text", "x"}}})}};

// Each case runs the same operations twice, on the touched sessions alone and on the whole
// directory, with core::delta as the reference for result, error and diff.
TEST(ListedSessions, OperationsInsideSessionsGiveWhatTheyGiveOnTheWholeDirectory) {
  const char* const cases[] = {
      R"([["s", ["sessions", 0, "name"], "a2"], ["s", ["sessions", 1, "busy"], true]])",
      R"([["s", ["sessions", 1], {"id": "B", "whole": true}], ["s", ["sessions", 1, "name"], "after"]])",
      R"([["a", ["sessions", 1, "text"], "yz"], ["t", ["sessions", 1, "text"], 1], ["d", ["sessions", 0, "tags"]]])",
      R"([["p", ["sessions", 0, "tags"], 1, 1, [7, 8]], ["m", ["sessions", 0, "tags"], [2, 1, 0]]])",
      R"([["s", ["sessions", 0, "name"], "kept"], ["s", ["sessions", 1, "missing", "deep"], 1]])",
      R"([["a", ["sessions", 0, "name", "deeper"], "!"]])",
      R"([["s", ["sessions", 0, "__proto__"], 1]])",
      R"([["p", ["sessions", 0, "tags"], 0]])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto operations = json::parse(text).get<Operations>();
    const auto changed = relay::state::listed::sessions_changed(operations);
    ASSERT_TRUE(changed.has_value());
    // Ordered by position, which the diff below relies on: operations are appended session by
    // session and must come in the order of the whole directory's diff.
    std::map<std::size_t, json> sessions;
    for (const auto position : *changed) sessions.emplace(position, kDirectory["sessions"][position]);
    // Changes the sessions in the map in place; the return value only tells success or the error.
    const auto alone = relay::state::listed::apply(sessions, operations);
    const auto whole = core::delta::apply(kDirectory, operations);
    ASSERT_EQ(alone.has_value(), whole.has_value());
    // After a refusal only the errors are compared; what the map then holds is left open.
    if (!whole) {
      EXPECT_EQ(alone.error(), whole.error());
      continue;
    }
    for (const auto& [position, session] : sessions) EXPECT_EQ(session, (*whole)["sessions"][position]);
    // And published from the changed sessions, the operations of the whole directories' diff.
    Operations published;
    // Untouched sessions would add nothing to a diff, so the touched ones are enough to equal the
    // whole.
    for (const auto& [position, session] : sessions) {
      relay::state::listed::diff_at(kDirectory["sessions"][position], session, position, published);
    }
    EXPECT_EQ(published, core::delta::diff(kDirectory, *whole));
  }
}

TEST(ListedSessions, OperationsThatReachBeyondOneSessionAreTakenWhole) {
  // No positions come back when the list itself changes, since positions then shift, when a path
  // leaves the sessions, when the position is the string "0" rather than a number, or when an
  // operation lacks its value. The last case shows that one such operation among good ones is
  // enough.
  const char* const cases[] = {
      R"([["p", ["sessions"], 2, 0, [{"id": "C"}]]])",
      R"([["d", ["sessions", 0]]])",
      R"([["m", ["sessions"], [1, 0]]])",
      R"([["s", ["note"], 1]])",
      R"([["r", {"sessions": []}]])",
      R"([["s", ["sessions", "0", "name"], "x"]])",
      R"([["s", ["sessions", 0]]])",
      R"([["s", ["sessions", 0, "name"], "x"], ["s", ["other", 0, "name"], "y"]])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(relay::state::listed::sessions_changed(json::parse(text).get<Operations>()), std::nullopt);
  }
}

}  // namespace
