/*
 * Feeds damaged JSON to the readers of records that are stored or exchanged, and expects each to
 * come back with an answer. A template turns each record type into a function of one common shape,
 * so that a single helper can run a mixed list of them. Each list entry names the record, gives
 * its reader and supplies a sample document from which the damage starts.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/group.hpp"
#include "core/group/read.hpp"
#include "core/mcp.hpp"
#include "core/models.hpp"
#include "core/project.hpp"
#include "core/protocol.hpp"
#include "core/read.hpp"
#include "core/session.hpp"
#include "core/session/transcript.hpp"
#include "core/window.hpp"
#include "tests/support/core/damaged_text.hpp"

namespace {

// Tells whether a record was read; an exception or a sanitizer report fails the test instead.
using Reader = std::function<bool(std::string_view)>;

// The record itself is dropped and only success is kept, because the types have nothing else in
// common. The type cannot be deduced from an argument, so each use names it.
template <class T>
Reader reader() {
  return [](std::string_view text) { return core::read::from_text<T>(text).has_value(); };
}

// Every cut of a readable document and every change of one of its bytes into a byte that matters to JSON
// gives a record or an error: stored files and peers' answers are never trusted.
TEST(DamagedInput, EveryRecordGivesAValueOrAnError) {
  // One machine serves three entries: it is read by itself as a StrictMachine and is placed inside
  // the arrays of the group state and the join answer. A change to it must therefore suit all
  // three readers.
  const std::string machine =
      R"({"id":"0123456789abcdef0123456789abcdef","name":"Mac","url":"http://10.0.0.1","token":"k","local":true})";
  // A sample should be readable as it stands and fill many fields, since a field that is missing
  // here is never damaged. The samples mix negative numbers, fractions, nulls, nested arrays and
  // free-form objects, so that cuts fall inside many kinds of value. Adjacent raw strings join
  // without a separator, so the comma between two fields has to stand inside one of them.
  test_support::expect_readers_survive_damage({
      {"session summary", reader<core::session::SessionMeta>(),
       R"({"id":"s1","cwd":"/w","projectName":"w","projectPath":"/w","projectHidden":false,"name":"c","preview":"p",)"
       R"("updatedAt":"2026-01-02T03:04:05Z","updatedUnixMs":-5,"messageCount":3,"hasImages":false,"status":"idle",)"
       R"("managed":true,"pinned":false,"archived":true,"container":{"name":"c"}})"},
      {"transcript message", reader<core::session::SessionMessage>(),
       R"({"id":"m","role":"tool","timestamp":"t","content":{"a":[1.5,-2]},"isError":true,"durationMs":4})"},
      {"group state", reader<core::group::GroupState>(),
       R"({"machineId":"a","machineName":"b","groupId":"g","peers":[)" + machine +
           R"(],"titles":{"x":"y"},"nameUnsent":["x"],"accountIgnored":[]})"},
      {"strict machine", reader<core::group::StrictMachine>(), machine},
      {"join answer", reader<core::group::JoinResponse>(), R"({"groupId":"g","machines":[)" + machine + "]}"},
      {"device record", reader<core::group::DeviceRecord>(),
       R"({"id":"d","name":"n","created":"c","lastSeen":"l","hash":"h","revoked":false,"kind":"browser","issued":true})"},
      {"chat organisation", reader<core::project::ChatState>(),
       R"({"chats":{"s":{"pinned":true}},"projects":{"/w":{"hidden":true}},"sidebar":{"layout":{"a":[1]},"unread":{"s":2}}})"},
      {"mcp listing", reader<core::mcp::McpListing>(),
       R"({"servers":[{"name":"x","enabled":true,"tools":[{"name":"t","readOnly":true,"approval":"ask_writes"}]}],)"
       R"("errors":["e"],"checkedAt":5})"},
      {"model entries", reader<std::vector<core::models::ModelInfo>>(),
       R"([{"provider":"p","id":"m","name":"M","reasoning":true,"input":["text"],"thinkingLevelMap":{"high":"h","low":null},)"
       R"("contextWindow":1000,"free":true}])"},
      {"images", reader<std::vector<core::protocol::RelayImage>>(),
       R"([{"type":"image","data":"AA==","mimeType":"image/png","name":"a.png"}])"},
      {"window reference", reader<core::window::WindowReference>(),
       R"({"id":"wr_0123456789abcdef0123456789abcdef","sessionId":"s1","sourceMachineId":"m1","observedAt":"o",)"
       R"("window":{"windowId":1,"pid":2,"title":"t","appName":"a","bounds":{"x":1,"y":null,"width":2.5,"height":3},)"
       R"("document":{"value":"/w","kind":"document","confidence":"exact","source":"ax"},"zIndex":-1},)"
       R"("baseline":{"file":"f.png","mimeType":"image/png","capturedAt":"c"}})"},
  });
}

}  // namespace
