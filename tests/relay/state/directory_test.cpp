// The relay's projection of the daemon's "directory" and "transcript:<id>" frames: what it holds, what
// clients are sent, and which frames mark their topic out of step.
#include <thread>

#include "base/async/mutex.hpp"
#include "core/delta.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"
#include "store/chat_state.hpp"
#include "tests/relay/relay_state_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace relay_state_test {
namespace {

using relay::state::RelayState;

// The braces at the call sites make the list: `sessions_of({chat("a")})` holds an array of one
// chat, because nlohmann reads braces as an object only when each element is a pair starting with
// a string.
json sessions_of(json sessions) { return {{"sessions", std::move(sessions)}}; }

// Tests feed daemon frames to directory->apply and compare what comes out: value() is the daemon's
// document as held, snapshot() and public_value() are the form clients may see, the hub delivers
// the messages, and topics->invalid tells whether a topic is out of step. Two numberings run side
// by side: the daemon numbers its frames, and the relay numbers its directory publications with a
// serial of its own.
class DirectoryTest : public RelayStateFixture {
 protected:
  // A project folder (it holds ".git") with a chat working in a folder below it.
  void SetUp() override {
    // Makes "proj" the project of a chat whose cwd is proj/sub, so that chat is published with
    // projectPath ending in "proj" and projectName "proj".
    test_support::write_text(temp / "proj" / ".git" / "HEAD", "ref: refs/heads/main\n");
    std::filesystem::create_directories(temp / "proj" / "sub");
  }
  std::string project() const { return (temp / "proj").string(); }
  // Carries a path at two depths, in the chat and in its container; neither may reach a client.
  json chat(const std::string& name) const {
    return {{"id", "C1"}, {"cwd", project() + "/sub"}, {"name", name}, {"path", "/s/c1.jsonl"},
            {"container", {{"name", "box"}, {"path", "/inner"}}}};
  }
};

TEST_F(DirectoryTest, ClientsGetTheSnapshotThenChangesOfThePublicDirectoryOnly) {
  auto state = build();
  // Pinned and hidden are the relay's own knowledge, not the daemon's. Set before the first frame,
  // they must already show in its snapshot as pinned and projectHidden.
  ASSERT_TRUE(state->sessions.chats->organisation->update("C1", project(), true, std::nullopt).has_value());
  ASSERT_TRUE(state->sessions.chats->organisation->set_project_hidden(project(), true).has_value());
  auto client = listen(*state->hub);
  auto resumable = listen(*state->hub, "");

  EXPECT_EQ(state->sessions.directory->apply(frame("directory", 7, sessions_of({chat("first")}))), std::nullopt);
  // Against what the daemon sent, both path members are gone and five members are added: archived,
  // pinned, projectHidden, projectName and projectPath.
  const json published = sessions_of({{{"id", "C1"}, {"cwd", project() + "/sub"}, {"name", "first"},
                                       {"container", {{"name", "box"}}}, {"archived", false}, {"pinned", true},
                                       {"projectHidden", true}, {"projectName", "proj"}, {"projectPath", project()}}});
  // The daemon's frame 7 goes out as seq 0, since the serial starts at 0 whatever number the frame
  // has.
  EXPECT_EQ(received(*state->hub, client),
            std::vector<json>({{{"seq", 0}, {"snapshot", published}, {"type", "sessions_delta"}}}));
  // Checked member by member, because this listener's message also carries a streamSeq whose value
  // the test leaves open.
  const auto numbered = received(*state->hub, resumable);
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(numbered[0].at("seq"), 0);
  EXPECT_TRUE(numbered[0].contains("streamSeq"));
  EXPECT_EQ(numbered[0].at("snapshot"), published);
  EXPECT_TRUE(state->sessions.directory->has_snapshot());
  EXPECT_EQ(state->sessions.directory->value(), sessions_of({chat("first")}));

  // The daemon's operations refer to its own document. Clients must get operations that fit the
  // public one, so the message is expected to hold the diff of the two public forms.
  const auto ops = core::delta::diff(sessions_of({chat("first")}), sessions_of({chat("second")}));
  state->sessions.directory->apply(frame("directory", 8, std::nullopt, ops));
  auto second = published;
  second["sessions"][0]["name"] = "second";
  EXPECT_EQ(
      received(*state->hub, client),
      std::vector<json>({{{"ops", core::delta::diff(published, second)}, {"seq", 1}, {"type", "sessions_delta"}}}));
  EXPECT_EQ(state->sessions.directory->snapshot(), std::pair(second, std::uint64_t{1}));

  // The same directory again, then one that differs only where clients never look.
  state->sessions.directory->apply(frame("directory", 9, sessions_of({chat("second")})));
  auto moved = chat("second");
  // The path is not public, so the held document changes while the public one stays equal.
  moved["path"] = "/elsewhere/c1.jsonl";
  state->sessions.directory->apply(frame("directory", 10, sessions_of({moved})));
  state->sessions.directory->republish();
  EXPECT_TRUE(received(*state->hub, client).empty());
  // Frames 9 and 10 and the republish sent nothing, so the serial stays at 1. It moves only
  // together with a message; otherwise clients would see a gap.
  EXPECT_EQ(state->sessions.directory->snapshot().second, 1u);
  EXPECT_EQ(state->sessions.directory->value(), sessions_of({moved}));
}

// A frame whose operations stay inside listed chats is published from those chats alone, any other
// from the whole directory: either way each message is what a diff of the whole public directories
// gives, and the published directory is the public one.
TEST_F(DirectoryTest, EachChangeIsPublishedAsTheDiffOfTheWholePublicDirectory) {
  const auto chat = [&](const std::string& id, const std::string& name) -> json {
    return {{"id", id}, {"cwd", project() + "/sub"}, {"name", name}, {"path", "/s/" + id}, {"busy", false}};
  };
  // Returns its argument; the parameter type is what matters, as it turns a braced list into one
  // JSON array: at({"sessions", 0, "name"}) is the path ["sessions", 0, "name"].
  const auto at = [](json path) { return path; };
  // The steps build on each other, so their order matters. From A, B, C the list becomes A, D, C
  // when B is set under another id, D, A, C when reordered, D, A, C, E when E is added, and A, C,
  // E when the first is removed. The last step therefore changes A's path and C's name. A new step
  // has to use the positions left by those before it.
  const std::vector<std::pair<const char*, json>> steps = {
      {"one chat's member", json::array({{"s", at({"sessions", 0, "name"}), "a2"}})},
      {"two chats", json::array({{"s", at({"sessions", 2, "busy"}), true}, {"s", at({"sessions", 0, "busy"}), true}})},
      {"a path only", json::array({{"s", at({"sessions", 1, "path"}), "/elsewhere"}})},
      {"a chat set whole", json::array({{"s", at({"sessions", 1}), chat("B", "whole")}})},
      {"a chat set whole under another id", json::array({{"s", at({"sessions", 1}), chat("D", "d")}})},
      {"chats reordered", json::array({{"m", at({"sessions"}), {1, 0, 2}}})},
      {"a chat added", json::array({{"p", at({"sessions"}), 3, 0, json::array({chat("E", "e")})}})},
      {"a chat removed", json::array({{"d", at({"sessions", 0})}})},
      {"a member beside the list", json::array({{"s", at({"note"}), "x"}})},
      {"a path and a name", json::array({{"s", at({"sessions", 0, "path"}), "/x"}, {"s", at({"sessions", 1, "name"}), "n"}})},
  };
  auto state = build();
  auto client = listen(*state->hub);
  auto& directory = *state->sessions.directory;
  directory.apply(frame("directory", 1, sessions_of({chat("A", "a"), chat("B", "b"), chat("C", "c")})));
  (void)received(*state->hub, client);
  // The first frame was published with serial 0, so the first step with a public change is
  // expected as seq 1.
  auto [published, serial] = directory.snapshot();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& [name, ops] = steps[i];
    SCOPED_TRACE(name);
    // The reference result is computed from the held document before the frame is applied, since
    // afterwards value() already contains the change.
    const auto held = core::delta::apply(directory.value(), ops.get<core::delta::Operations>());
    ASSERT_TRUE(held.has_value());
    // The snapshot had number 1, so step 0 is frame 2. The numbers must run on without a gap, even
    // over steps that publish nothing, or the topic is marked invalid.
    directory.apply(frame("directory", i + 2, std::nullopt, ops.get<core::delta::Operations>()));
    ASSERT_FALSE(state->sessions.topics->invalid("directory"));
    EXPECT_EQ(directory.value(), *held);
    const auto now = directory.public_value();
    // For "a path only" this diff is empty: no message is expected and the serial stays, though
    // the frame number has moved on.
    const auto expected = core::delta::diff(published, now);
    std::vector<json> messages;
    if (!expected.empty()) messages.push_back({{"ops", expected}, {"seq", ++serial}, {"type", "sessions_delta"}});
    EXPECT_EQ(received(*state->hub, client), messages);
    EXPECT_EQ(directory.snapshot(), std::pair(now, serial));
    published = now;
  }
}

TEST_F(DirectoryTest, OddDirectoriesArePublishedAsFarAsTheyRead) {
  struct Case {
    const char* name;
    json directory;
    json published;
  };
  // A path member is removed even where the rest cannot be read as a directory. The project and
  // organisation members are added only to objects in a real list: {"sessionId": "S"} has no cwd
  // and lands in project "Other" with an empty projectPath, while the bare 3 passes through
  // unchanged.
  const Case cases[] = {
      {"sessions not a list", {{"sessions", {{"path", "/x"}, {"id", "C"}}}}, {{"sessions", {{"id", "C"}}}}},
      {"no object", json::array({{{"path", "/x"}}}), json::array({json::object()})},
      {"no cwd, id from sessionId, a non-object element",
       sessions_of({{{"sessionId", "S"}}, 3}),
       sessions_of({{{"sessionId", "S"}, {"archived", false}, {"pinned", false}, {"projectHidden", false},
                     {"projectName", "Other"}, {"projectPath", ""}},
                    3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, so each first publication has serial 0.
    auto state = build();
    state->sessions.directory->apply(frame("directory", 1, c.directory));
    EXPECT_EQ(state->sessions.directory->snapshot(), std::pair(c.published, std::uint64_t{0}));
  }
}

// Serial 0 is reported both here and after the first real publication, so it cannot tell the two
// apart; has_snapshot() can.
TEST_F(DirectoryTest, BeforeAnySnapshotTheEmptyDirectoryIsServedAndNothingIsPublished) {
  auto state = build();
  auto client = listen(*state->hub);
  EXPECT_FALSE(state->sessions.directory->has_snapshot());
  EXPECT_EQ(state->sessions.directory->snapshot(), std::pair(sessions_of(json::array()), std::uint64_t{0}));
  state->sessions.directory->republish();
  EXPECT_TRUE(received(*state->hub, client).empty());
  EXPECT_FALSE(state->sessions.directory->published());
}

// One directory frame after another: whether it is applied, and whether the topic is then out of step.
TEST_F(DirectoryTest, FramesOutOfStepAreRefusedUntilASnapshotComes) {
  const json one = sessions_of({{{"id", "A"}}});
  const json two = sessions_of({{{"id", "A"}}, {{"id", "B"}}});
  const auto add_b = core::delta::diff(one, two);
  // Sets index 3 below a member that does not exist, which no document used here can take.
  const std::vector<json> bad_path = {json::array({"s", json::array({"nowhere", 3}), 1})};
  // One frame and the state expected after it. A refused frame must leave the held directory as it
  // was.
  struct Step {
    pi::agentd::StateFrame frame;
    json directory;  // held afterwards
    bool invalid;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the second case 5 is held and 7 skips 6, so the topic is marked. Frame 6 would have
  // followed 5, yet it is refused because of the mark. The snapshot numbered 2 is taken although 2
  // is below 5: a snapshot restarts the numbering, and 3 then follows it.
  const std::vector<Case> cases = {
      {"a delta before any snapshot", {{frame("directory", 1, std::nullopt, add_b), sessions_of(json::array()), true}}},
      {"a skipped number, then the right one, then a lower snapshot",
       {{frame("directory", 5, one), one, false},
        {frame("directory", 7, std::nullopt, add_b), one, true},
        {frame("directory", 6, std::nullopt, add_b), one, true},
        {frame("directory", 2, one), one, false},
        {frame("directory", 3, std::nullopt, add_b), two, false}}},
      {"an empty frame in step moves the number on",
       {{frame("directory", 5, one), one, false},
        {frame("directory", 6, std::nullopt), one, false},
        {frame("directory", 7, std::nullopt, add_b), two, false}}},
      {"a delta that does not apply", {{frame("directory", 5, one), one, false},
                                       {frame("directory", 6, std::nullopt, bad_path), one, true},
                                       {frame("directory", 7, one), one, false}}},
      {"a snapshot with ops ignores the ops", {{frame("directory", 4, one, add_b), one, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = build();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& step = c.steps[i];
      // Directory frames return nothing whether applied or refused, because their changes go out
      // through the hub; only transcript frames hand a message back to the caller.
      EXPECT_EQ(state->sessions.directory->apply(step.frame), std::nullopt);
      EXPECT_EQ(state->sessions.directory->value(), step.directory);
      EXPECT_EQ(state->sessions.topics->invalid("directory"), step.invalid);
    }
  }
}

// Transcript messages are returned to the caller with the chat's id, and they keep the daemon's
// frame number as seq instead of getting a serial from the relay.
TEST_F(DirectoryTest, TranscriptFramesBecomeMessagesForTheirChat) {
  const json start = {{"messages", json::array()}};
  const json one = {{"messages", {"hi"}}};
  const json two = {{"messages", {"hi", "there"}}};
  const auto ops_1 = core::delta::diff(start, one);
  const auto ops_2 = core::delta::diff(one, two);
  auto state = build();
  using Result = std::optional<std::pair<std::string, json>>;
  auto message = [](std::string id, json value) { return Result(std::pair(std::move(id), std::move(value))); };

  EXPECT_EQ(state->sessions.directory->apply(frame("transcript:C", 4, start)),
            message("C", {{"seq", 4}, {"sessionId", "C"}, {"snapshot", start}, {"type", "transcript_delta"}}));
  EXPECT_EQ(state->sessions.directory->apply(frame("transcript:C", 5, std::nullopt, ops_1)),
            message("C", {{"ops", ops_1}, {"seq", 5}, {"sessionId", "C"}, {"type", "transcript_delta"}}));
  EXPECT_EQ(state->sessions.directory->transcript_document("transcript:C"), std::pair(std::uint64_t{5}, one));

  // Snapshot and ops together: both go out, and the snapshot is what the relay holds.
  EXPECT_EQ(
      state->sessions.directory->apply(frame("transcript:C", 9, one, ops_2)),
      message("C", {{"ops", ops_2}, {"seq", 9}, {"sessionId", "C"}, {"snapshot", one}, {"type", "transcript_delta"}}));
  EXPECT_EQ(state->sessions.directory->transcript_document("transcript:C"), std::pair(std::uint64_t{9}, one));

  // The id is whatever follows "transcript:", even when nothing does.
  EXPECT_EQ(state->sessions.directory->apply(frame("transcript:", 1, start)),
            message("", {{"seq", 1}, {"sessionId", ""}, {"snapshot", start}, {"type", "transcript_delta"}}));
  // Topics must match exactly, colon and case included. Others are ignored without being marked,
  // so an unknown topic does not count as out of step.
  for (const char* ignored : {"transcript", "directoryX", "Directory"}) {
    EXPECT_EQ(state->sessions.directory->apply(frame(ignored, 1, start)), std::nullopt) << ignored;
    EXPECT_FALSE(state->sessions.topics->invalid(ignored)) << ignored;
  }
  // Transcript snapshots do not count as a directory snapshot.
  EXPECT_FALSE(state->sessions.directory->has_snapshot());
}

TEST_F(DirectoryTest, TranscriptFramesThatDoNotFollowMarkTheTopicUntilASnapshot) {
  const json start = {{"messages", json::array()}};
  const json one = {{"messages", {"hi"}}};
  const auto ops = core::delta::diff(start, one);
  struct Case {
    const char* name;
    std::vector<pi::agentd::StateFrame> before;  // applied first
    pi::agentd::StateFrame refused;
  };
  // The third case differs from the directory topic: there an empty frame in step just moves the
  // number on, here it marks the topic.
  const std::vector<Case> cases = {
      {"no document held", {}, frame("transcript:C", 1, std::nullopt, ops)},
      {"a skipped number", {frame("transcript:C", 1, start)}, frame("transcript:C", 3, std::nullopt, ops)},
      {"in step without ops", {frame("transcript:C", 1, start)}, frame("transcript:C", 2, std::nullopt)},
      {"ops that do not apply",
       {frame("transcript:C", 1, start)},
       frame("transcript:C", 2, std::nullopt, std::vector<json>{json::array({"s", json::array({"nowhere", 3}), 1})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = build();
    for (const auto& earlier : c.before) state->sessions.directory->apply(earlier);
    EXPECT_EQ(state->sessions.directory->apply(c.refused), std::nullopt);
    EXPECT_TRUE(state->sessions.topics->invalid("transcript:C"));
    // The next frame in step is refused too, until a snapshot comes.
    const auto held = state->sessions.directory->transcript_document("transcript:C").has_value();
    // Only a topic that holds a document can show that the mark is what refuses this frame;
    // without a document it would be refused anyway.
    if (held) {
      EXPECT_EQ(state->sessions.directory->apply(frame("transcript:C", 2, std::nullopt, ops)), std::nullopt);
    }
    // The snapshot may reuse number 2, which was refused before. It clears the mark, and frame 3
    // then follows it.
    EXPECT_TRUE(state->sessions.directory->apply(frame("transcript:C", 2, start)).has_value());
    EXPECT_FALSE(state->sessions.topics->invalid("transcript:C"));
    EXPECT_TRUE(state->sessions.directory->apply(frame("transcript:C", 3, std::nullopt, ops)).has_value());
  }
}

// Frames applied on one thread while others read and republish: every client sees the serials in
// order, one after the other, and the last snapshot read matches the last change.
TEST_F(DirectoryTest, ConcurrentReadersSeeConsecutiveSerials) {
  auto state = build();
  auto client = listen(*state->hub);
  constexpr int kChanges = 60;
  // Each number gives another name, so each frame is a public change and must yield exactly one
  // message.
  auto directory_at = [](int n) { return sessions_of({{{"id", "C"}, {"name", std::to_string(n)}}}); };
  // Applied before the readers start, so their republish calls have a directory to compare from
  // the beginning.
  state->sessions.directory->apply(frame("directory", 0, directory_at(0)));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        // Republishing races with apply on the main thread. If a change were published twice or
        // under a wrong serial, the count or the sequence below would be off.
        state->sessions.directory->republish();
        (void)state->sessions.directory->snapshot();
        (void)state->sessions.directory->public_value();
      }
    });
  }
  // Nothing between here and the joins may leave the test early, as an ASSERT does: destroying a
  // joinable std::thread terminates the process.
  for (int n = 1; n <= kChanges; ++n) {
    state->sessions.directory->apply(
        frame("directory", n, std::nullopt, core::delta::diff(directory_at(n - 1), directory_at(n))));
  }
  // Must be set before the joins, since the readers loop until they see it.
  done = true;
  for (auto& reader : readers) reader.join();

  const auto messages = received(*state->hub, client);
  // The snapshot as seq 0 plus 60 changes gives 61 messages, numbered 0 to 60.
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kChanges + 1));
  for (int n = 0; n <= kChanges; ++n) EXPECT_EQ(messages[n].at("seq"), n);
  EXPECT_EQ(state->sessions.directory->snapshot().second, static_cast<std::uint64_t>(kChanges));
  EXPECT_EQ(state->sessions.directory->snapshot().first.at("sessions").at(0).at("name"), std::to_string(kChanges));
}

}  // namespace
}  // namespace relay_state_test
