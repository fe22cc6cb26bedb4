// The agent daemon's topics, driven by Node as the daemon runs them: the copies that topics keep give
// the operations a diff of the whole documents would give, while looking only at what can have changed.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/pi/daemon_module.hpp"

namespace {

using nlohmann::json;
using test_support::run_with_module;

// Each step changes the chat as the daemon does, then checks that the copy's operations are those of a
// whole diff and that its document is the chat's transcript; a step gives the number of operations.
TEST(DaemonCopies, ATranscriptCopyGivesTheOperationsOfAWholeDiff) {
  const std::string script = R"(
    const { TranscriptCopy } = await import(process.argv[1]);
    const { diff } = await import(process.argv[1].replace(/[^/]*$/, 'delta.mjs'));
    const chat = (messages, finished) => ({
      record: { messages }, finishedMessages: finished, name: 'a',
      summary() { return { name: this.name, count: this.record.messages.length }; },
    });
    const message = (id, text) => ({ id, content: [{ type: 'text', text }] });
    let session = chat([message('u1', 'hi'), message('a1', 'hello')], 2);
    const copy = new TranscriptCopy(session);
    const whole = () => structuredClone({ session: session.summary(), messages: session.record.messages });
    let before = whole();
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const steps = [];
    const step = (change) => {
      change();
      const ops = copy.update(session);
      const after = whole();
      steps.push(same(ops, diff(before, after)) && same(copy.document, after) ? ops.length : 'differs');
      before = after;
    };
    const answer = () => session.record.messages[3];
    step(() => { session.record.messages.push(message('u2', 'more'), message('a2', '')); });  // a turn starts
    step(() => { answer().content[0].text += 'Part'; });
    step(() => { answer().content[0].text += ' two'; });
    step(() => {});
    step(() => { answer().stopReason = 'stop'; session.finishedMessages = 4; });  // the turn ends
    step(() => { session.name = 'renamed'; });
    // The chat read again from its file: a new object, which may differ anywhere.
    step(() => { session = chat(structuredClone(session.record.messages), 4); session.record.messages[0].content[0].text = 'edited'; });
    step(() => { session.record.messages.push(message('u3', 'x'), message('a3', 'y')); session.finishedMessages = 6; });
    console.log(JSON.stringify(steps));
  )";
  EXPECT_EQ(run_with_module("transcript_copy.mjs", script), json::parse("[2, 1, 1, 0, 1, 1, 2, 2]"));
}

TEST(DaemonCopies, ADirectoryCopyComparesTheChangedSessionAndListsANewOneLast) {
  const std::string script = R"(
    const { DirectoryCopy } = await import(process.argv[1]);
    const { diff } = await import(process.argv[1].replace(/[^/]*$/, 'delta.mjs'));
    const chat = (id) => ({ id, busy: false, summary() { return { id: this.id, busy: this.busy }; } });
    const listed = [chat('a'), chat('b')];
    const copy = new DirectoryCopy(listed);
    const whole = () => structuredClone({ sessions: listed.map((session) => session.summary()) });
    let before = whole();
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const steps = [];
    const step = (position, change) => {
      change();
      const ops = copy.update(listed[position]);
      const after = whole();
      steps.push(same(ops, diff(before, after)) && same(copy.document, after) ? ops.length : 'differs');
      before = after;
    };
    step(1, () => { listed[1].busy = true; });
    step(1, () => {});
    step(2, () => { listed.push(chat('c')); });
    step(2, () => { listed[2].busy = true; });
    step(0, () => { listed[0].busy = true; });
    console.log(JSON.stringify(steps));
  )";
  EXPECT_EQ(run_with_module("directory_copy.mjs", script), json::parse("[1, 0, 1, 1, 1]"));
}

}  // namespace
