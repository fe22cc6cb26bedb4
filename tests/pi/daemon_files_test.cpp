// The agent daemon's chats on disk and in its topics, driven by Node as the daemon runs them: a chat's
// record and journal read back as they were saved, and the copies that topics keep give the operations
// a diff of the whole documents would give, while looking only at what can have changed.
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

// Hand-made files of three chats: "c" with a journal holding lines of a replaced record, an
// unreadable line and a last line cut short; "d" saved before journals were kept; "e" made anew where
// a journal was left behind. Then saves after the cut line, and enough of them to renew the record.
TEST(DaemonStore, AChatReadsAsItsRecordWithTheLinesOfItsJournal) {
  const std::string script = R"(
    const { SessionStore } = await import(process.argv[1]);
    const { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } = await import('node:fs');
    const { join } = await import('node:path');
    const { tmpdir } = await import('node:os');
    const dir = mkdtempSync(join(tmpdir(), 'daemon-store-'));
    const folder = join(dir, 'agentd', 'sessions');
    mkdirSync(folder, { recursive: true });
    const message = (id, text) => ({ id, role: 'user', content: [{ type: 'text', text }] });
    const line = (journal, id, name, ...messages) => JSON.stringify({ journal, session: { id, name }, messages }) + '\n';
    writeFileSync(join(folder, 'c.json'),
                  JSON.stringify({ session: { id: 'c', name: 'record' }, messages: [message('m1', 'one'), message('m2', 'old')], journal: 3 }));
    writeFileSync(join(folder, 'c.journal'),
                  line(2, 'c', 'replaced', message('m2', 'stale')) + line(3, 'c', 'renamed', message('m2', 'new')) + 'not json\n' +
                  line(3, 'c', 'renamed', message('m3', 'three')) + '{"journal":3,"sess');
    writeFileSync(join(folder, 'd.json'), JSON.stringify({ session: { id: 'd', name: 'record' }, messages: [] }));
    writeFileSync(join(folder, 'd.journal'), line(0, 'd', 'later', message('m1', 'kept')));
    writeFileSync(join(folder, 'e.journal'), line(0, 'e', 'stale', message('m1', 'stale')));

    const texts = (record) => record === null ? null
      : [record.session.name, ...record.messages.map((m) => m.id + ':' + m.content[0].text)];
    const store = new SessionStore(dir);
    const read = { c: texts(store.load('c')), d: texts(store.load('d')) };
    await store.create({ session: { id: 'e', name: 'fresh' }, messages: [] });
    read.e = texts(new SessionStore(dir).load('e'));

    const record = store.load('c');
    record.messages.push(message('m4', 'four'));
    await store.save(record, [record.messages.at(-1)]);
    read.after_cut = texts(new SessionStore(dir).load('c'));

    const big = 'x'.repeat(40000);
    for (let n = 0; n < 6; n += 1) {
      record.messages.push(message('b' + n, big));
      await store.save(record, [record.messages.at(-1)]);
    }
    read.renewed = JSON.parse(readFileSync(join(folder, 'c.json'), 'utf8')).journal > 3;
    read.whole = JSON.stringify(new SessionStore(dir).load('c')) === JSON.stringify(record);
    console.log(JSON.stringify(read));
  )";
  EXPECT_EQ(run_with_module("store.mjs", script), json::parse(R"({
    "c": ["renamed", "m1:one", "m2:new", "m3:three"],
    "d": ["later", "m1:kept"],
    "e": ["fresh"],
    "after_cut": ["renamed", "m1:one", "m2:new", "m3:three", "m4:four"],
    "renewed": true,
    "whole": true
  })"));
}

}  // namespace
