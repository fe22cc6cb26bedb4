// The agent daemon's chats, through the link as the service uses them: a prompt streams its answer
// back as agent events, the state frames of its topics rebuild exactly the daemon's documents, its
// refusals carry the codes the link tells apart, and chats outlive the daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "core/delta.hpp"
#include "core/session.hpp"
#include "core/session/transcript.hpp"
#include "pi/agentd/client.hpp"
#include "pi/agentd/process_control.hpp"
#include "pi/agentd/unknown_session.hpp"
#include "tests/support/pi/agentd_env.hpp"
#include "tests/support/pi/daemon_module.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using pi::agentd::AgentdClient;
using pi::agentd::SharedClient;
using test_support::co_eventually;

// What the relay's sinks would have received.
struct Received {
  std::mutex lock;
  std::vector<std::pair<std::string, json>> events;
  std::map<std::string, json> documents;  // each topic as its frames rebuild it
  std::vector<std::string> apply_errors;
};

class DaemonSessions : public ::testing::Test {
 protected:
  Received received;
  test_support::AgentdEnvironment env;
  base::async::Runtime runtime{4};

  void SetUp() override { ::setenv("PELORIN_AGENTD_STREAM_MS", "1", 1); }

  pi::agentd::AgentdEventSink event_sink() {
    return [this](const std::optional<std::string>& session, const json& event) {
      std::lock_guard lock(received.lock);
      received.events.emplace_back(session.value_or(""), event);
    };
  }
  pi::agentd::StateSink state_sink() {
    return [this](const pi::agentd::StateFrame& frame) {
      std::lock_guard lock(received.lock);
      auto& document = received.documents[frame.topic];
      if (frame.snapshot) {
        document = *frame.snapshot;
      } else if (auto applied = core::delta::apply(document, frame.ops.value_or(core::delta::Operations{}))) {
        document = std::move(*applied);
      } else {
        received.apply_errors.push_back(applied.error().message());
      }
    };
  }

  void run(std::function<asio::awaitable<void>()> body) {
    base::async::block_on(runtime.executor(), body());
  }

  asio::awaitable<SharedClient> connect() { return env.connect(event_sink(), state_sink()); }

  std::vector<json> events_of(const std::string& session) {
    std::lock_guard lock(received.lock);
    std::vector<json> found;
    for (const auto& [id, event] : received.events)
      if (id == session) found.push_back(event);
    return found;
  }
  std::size_t settled(const std::string& session) {
    std::size_t count = 0;
    for (const auto& event : events_of(session)) count += event.value("type", "") == "agent_settled";
    return count;
  }
  // Whether the chat has ended `turns` turns and settled after the last. A prompt queued behind a
  // turn runs before the chat settles; one that comes after the turn has ended (a turn may well end
  // before its prompt is answered) runs a turn of its own, after which the chat settles again.
  bool settled_after(const std::string& session, std::size_t turns) {
    const auto events = events_of(session);
    std::size_t ended = 0;
    for (const auto& event : events) ended += event.value("type", "") == "agent_end";
    return ended == turns && !events.empty() && events.back().value("type", "") == "agent_settled";
  }
  json document(const std::string& topic) {
    std::lock_guard lock(received.lock);
    return received.documents[topic];
  }
};

asio::awaitable<std::string> create_session(AgentdClient& client) {
  auto created = co_await client.call("session.create", json::object(), 5s);
  co_return created ? created->value("sessionId", "") : "";
}

asio::awaitable<std::expected<json, pi::error::Error>> prompt(AgentdClient& client, const std::string& session,
                                                               const std::string& message,
                                                               const char* behaviour = nullptr) {
  json params = {{"sessionId", session}, {"message", message}, {"type", "prompt"}};
  if (behaviour != nullptr) params["streamingBehavior"] = behaviour;
  co_return co_await client.call("session.prompt", std::move(params), 5s);
}

TEST_F(DaemonSessions, APromptIsAnsweredAsAStreamOfAgentEvents) {
  std::string session;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    session = co_await create_session(*client);
    auto accepted = co_await prompt(*client, session, "hello there");
    CO_ASSERT_VALUE(accepted);
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled(session) == 1; }));
    co_await client->close();
  });
  std::vector<std::string> types;
  std::string streamed;
  std::string finished;
  for (const auto& event : events_of(session)) {
    std::string type = event.value("type", "");
    if (type == "agentd_down" || type == "relay_process_exit") continue;  // the link's own, at the close
    if (type == "message_update") {
      const auto& update = event["assistantMessageEvent"];
      type += ":" + update.value("type", "");
      if (update.value("type", "") == "text_delta") {
        streamed += update.value("delta", "");
        continue;
      }
      if (update.value("type", "") == "text_end") finished = update.value("content", "");
    }
    types.push_back(type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"session_opened", "agent_start", "turn_start", "message_start",
                                             "message_end", "message_start", "message_update:text_start",
                                             "message_update:text_end", "message_end", "turn_end", "agent_end",
                                             "agent_settled"}));
  EXPECT_EQ(streamed, finished);
  EXPECT_NE(finished.find("\"hello there\""), std::string::npos) << finished;
}

TEST_F(DaemonSessions, StateFramesRebuildTheDaemonsDocumentsExactly) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    CO_ASSERT_TRUE((co_await client->subscribe("directory", 5s)).has_value());
    const auto session = co_await create_session(*client);
    const std::string topic = "transcript:" + session;
    CO_ASSERT_TRUE((co_await client->subscribe(topic, 5s)).has_value());
    CO_ASSERT_TRUE((co_await prompt(*client, session, "first")).has_value());
    CO_ASSERT_TRUE((co_await prompt(*client, session, "second, queued", "followUp")).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled_after(session, 2); }));

    // Read again from its files, the chat goes on in a new object, which its topic follows as well; a
    // chat made after the subscription joins the directory.
    json which = {{"sessionId", session}};
    CO_ASSERT_TRUE((co_await client->call("session.reload", which, 5s)).has_value());
    const auto later = co_await create_session(*client);
    CO_ASSERT_TRUE((co_await prompt(*client, session, "third, after the reload")).has_value());
    CO_ASSERT_TRUE((co_await prompt(*client, later, "in the later chat")).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled_after(session, 3) && settled_after(later, 1); }));

    auto transcript = co_await client->call("transcript.get", which, 5s);
    CO_ASSERT_VALUE(transcript);
    CO_ASSERT_TRUE(co_await co_eventually([&] { return document(topic) == *transcript; }));
    EXPECT_EQ((*transcript)["messages"].size(), 6u);  // three prompts, each with its answer
    // The relay reads both documents with the domain's records.
    auto read_transcript = core::session::SessionTranscript::deserialize(*transcript);
    EXPECT_TRUE(read_transcript.has_value()) << read_transcript.error().message;

    const auto directory = document("directory");
    CO_ASSERT_TRUE(directory["sessions"].size() == 2);
    EXPECT_EQ(directory["sessions"][1]["id"], later);
    EXPECT_EQ(directory["sessions"][1]["messageCount"], 2);
    const auto& listed = directory["sessions"][0];
    EXPECT_EQ(listed["id"], session);
    EXPECT_EQ(listed["messageCount"], 6);
    EXPECT_EQ(listed["open"], true);
    EXPECT_EQ(listed["busy"], false);
    EXPECT_EQ(listed["preview"], "third, after the reload");
    auto summary = core::session::SessionMeta::deserialize(listed);
    EXPECT_TRUE(summary.has_value()) << summary.error().message;
    co_await client->close();
  });
  std::lock_guard lock(received.lock);
  EXPECT_TRUE(received.apply_errors.empty()) << received.apply_errors.front();
}

// A reload ends a running turn before it reads the files, so the chat read again holds what the turn
// had answered, as its files do.
TEST_F(DaemonSessions, AReloadDuringATurnKeepsWhatTheTurnAnswered) {
  ::setenv("PELORIN_AGENTD_STREAM_MS", "50", 1);  // the turn must outlast the reload
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    const auto session = co_await create_session(*client);
    CO_ASSERT_TRUE((co_await prompt(*client, session, "tell me a long story about the sea")).has_value());
    json which = {{"sessionId", session}};
    std::vector<json> read;
    for (int reload = 0; reload < 2; ++reload) {  // the second reads only what the files hold
      CO_ASSERT_TRUE((co_await client->call("session.reload", which, 5s)).has_value());
      auto transcript = co_await client->call("transcript.get", which, 5s);
      CO_ASSERT_VALUE(transcript);
      read.push_back(*transcript);
    }
    const auto& messages = read[0]["messages"];
    CO_ASSERT_TRUE(messages.size() == 2);
    EXPECT_EQ(messages[1]["stopReason"], "aborted");
    EXPECT_EQ(read[0]["session"]["busy"], false);
    EXPECT_EQ(read[1]["messages"], messages);
    co_await client->close();
  });
}

TEST_F(DaemonSessions, RefusalsCarryTheCodesTheLinkShowsAsSuch) {
  ::setenv("PELORIN_AGENTD_STREAM_MS", "20", 1);  // the turn must outlast the calls below
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    const auto open = co_await create_session(*client);
    const auto closed = co_await create_session(*client);
    json close_it = {{"sessionId", closed}};
    CO_ASSERT_TRUE((co_await client->call("session.close", std::move(close_it), 5s)).has_value());
    CO_ASSERT_TRUE((co_await prompt(*client, open, "a turn that is still running")).has_value());

    struct Case {
      std::string method;
      json params;
      std::string message;
    };
    const std::vector<Case> cases = {
        {"session.prompt", {{"sessionId", open}, {"message", "again"}}, "session " + open + " is busy"},
        {"session.prompt", {{"sessionId", closed}, {"message", "hi"}}, "session " + closed + " is not open"},
        {"session.prompt", {{"sessionId", "nobody"}, {"message", "hi"}}, std::string(pi::agentd::kUnknownSession)},
        {"session.prompt", {{"sessionId", open}}, "message must be a text"},
        {"session.open", {{"sessionId", "../escape"}}, std::string(pi::agentd::kUnknownSession)},
        {"session.create", {{"cwd", "relative/folder"}}, "cwd must be an absolute path"},
        {"session.create", {{"sessionId", "../escape"}}, "sessionId is not a valid id"},
        {"subscribe", {{"topic", "transcript:nobody"}}, "topic transcript:nobody not found"},
        {"no.such.method", json::object(), "unknown method no.such.method"},
    };
    for (const auto& c : cases) {
      // (No SCOPED_TRACE here: the coroutine may resume on another thread.)
      auto answer = co_await client->call(c.method, c.params, 5s);
      CO_ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), pi::error::Error::refused(c.message)) << c.method << " " << c.params.dump();
    }
    co_await client->close();
  });
}

// Clients choose their request ids, so two of them may send one id for two chats: both turns run. A
// repeat is the same method for the same chat with the same id, and is answered without a second turn.
TEST_F(DaemonSessions, ARequestIdRepeatsACallOnlyForTheSameChatAndMethod) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    const auto first = co_await create_session(*client);
    const auto second = co_await create_session(*client);
    const auto call = [&](const char* method, const std::string& session, const char* request_id) {
      json params = {{"sessionId", session}, {"message", "hello"}, {"requestId", request_id}};
      return client->call(method, std::move(params), 5s);
    };
    for (const auto& session : {first, second}) {
      auto accepted = co_await call("session.prompt", session, "same");
      CO_ASSERT_TRUE(accepted.has_value() || (ADD_FAILURE() << accepted.error().message, false));
    }
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled(first) == 1 && settled(second) == 1; }));

    auto repeated = co_await call("session.prompt", first, "same");
    CO_ASSERT_VALUE(repeated);
    EXPECT_EQ(*repeated, (json{{"queued", false}}));
    auto compacted = co_await call("session.compact", first, "same");  // another method: carried out
    CO_ASSERT_VALUE(compacted);
    EXPECT_TRUE(compacted->contains("messageCount")) << compacted->dump();
    CO_ASSERT_TRUE((co_await call("session.prompt", first, "next")).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled(first) == 2; }));
    std::size_t turns = 0;
    for (const auto& event : events_of(first)) turns += event.value("type", "") == "agent_start";
    EXPECT_EQ(turns, 2u) << "the repeat ran no turn of its own";

    json receipt = {{"requestId", "next"}};
    auto applied = co_await client->call("control.receipt", std::move(receipt), 5s);
    CO_ASSERT_VALUE(applied);
    EXPECT_EQ(*applied, (json{{"requestId", "next"}, {"result", {{"queued", false}}}, {"status", "applied"}}));
    co_await client->close();
  });
}

TEST_F(DaemonSessions, AnAbortEndsTheTurnWithWhatWasAnswered) {
  ::setenv("PELORIN_AGENTD_STREAM_MS", "50", 1);
  std::string session;
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    session = co_await create_session(*client);
    CO_ASSERT_TRUE((co_await prompt(*client, session, "tell me a long story about the sea")).has_value());
    json abort = {{"sessionId", session}};
    CO_ASSERT_TRUE((co_await client->call("session.abort", std::move(abort), 5s)).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled(session) == 1; }));
    co_await client->close();
  });
  json ended;
  for (const auto& event : events_of(session))
    if (event.value("type", "") == "message_end") ended = event["message"];
  EXPECT_EQ(ended["role"], "assistant");
  EXPECT_EQ(ended["stopReason"], "aborted");
}

TEST_F(DaemonSessions, ChatsOutliveTheDaemonAndReopenWithTheirMessages) {
  run([&]() -> asio::awaitable<void> {
    auto first = co_await connect();
    CO_ASSERT_TRUE(first != nullptr);
    const auto session = co_await create_session(*first);
    CO_ASSERT_TRUE((co_await prompt(*first, session, "remember me")).has_value());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return settled(session) == 1; }));
    CO_ASSERT_TRUE((co_await first->shutdown(5s)).has_value());

    auto second = co_await connect();
    CO_ASSERT_TRUE(second != nullptr);
    EXPECT_TRUE(second->hello().open.empty());
    json which = {{"sessionId", session}};
    auto reopened = co_await second->call("session.open", which, 5s);
    CO_ASSERT_VALUE(reopened);
    auto transcript = co_await second->call("transcript.get", which, 5s);
    CO_ASSERT_VALUE(transcript);
    const auto& messages = (*transcript)["messages"];
    CO_ASSERT_TRUE(messages.size() == 2);
    EXPECT_EQ(messages[0]["content"][0]["text"], "remember me");
    EXPECT_EQ(messages[1]["stopReason"], "stop");
    EXPECT_EQ(second->open_sessions_now(), std::vector<std::string>{session});
    co_await second->close();
  });
}

// The daemon's saves run beside its other work, and what it answers waits for them: once a prompt is
// answered, the chat's files hold it.
TEST_F(DaemonSessions, APromptIsAnsweredOnceItIsOnTheDisk) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    const auto session = co_await create_session(*client);
    const auto files = env.support() / "agentd" / "sessions" / session;
    for (int turn = 0; turn < 3; ++turn) {
      const auto text = "prompt number " + std::to_string(turn);
      CO_ASSERT_TRUE((co_await prompt(*client, session, text)).has_value());
      std::string saved;
      for (const char* suffix : {".json", ".journal"}) {
        std::ifstream file(files.string() + suffix);
        saved.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
      EXPECT_NE(saved.find(text), std::string::npos) << text;
      CO_ASSERT_TRUE(co_await co_eventually([&] { return settled(session) == std::size_t(turn) + 1; }));
    }
    co_await client->close();
  });
}

TEST_F(DaemonSessions, ADaemonThatNobodyCanReachAnyMoreEnds) {
  ::setenv("PELORIN_AGENTD_SOCKET_CHECK_MS", "20", 1);
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    const auto pid = client->hello().pid;
    co_await client->close();
    std::filesystem::remove(env.config().socket());
    CO_ASSERT_TRUE(co_await co_eventually([&] { return !pi::agentd::process_alive(pid); }));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(env.config().socket()).replace_extension("lock")));
  });
}

TEST_F(DaemonSessions, AChangedModuleMakesTheRunningDaemonOutdated) {
  // A copy of the program, so that one of its modules can change under a running daemon.
  const auto program = env.support().parent_path() / "program";
  std::filesystem::copy(test_support::agentd_script().parent_path(), program);
  auto config = env.config();
  config.script = program / "agentd.mjs";
  run([&]() -> asio::awaitable<void> {
    auto first = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(first);
    EXPECT_EQ((*first)->hello().build, config.build().value_or(""));
    co_await (*first)->close();

    std::ofstream(program / "model.mjs", std::ios::app) << "\n// changed\n";
    auto looked = co_await AgentdClient::connect(config, config.socket(), {}, {});
    CO_ASSERT_TRUE(looked.has_value() && *looked);
    EXPECT_NE((*looked)->hello().build, config.build().value_or(""));
    EXPECT_EQ((*looked)->hello().build.size(), 64u);
    co_await (*looked)->close();

    // The launcher replaces it with a daemon that runs the files as they are now.
    auto replaced = co_await AgentdClient::connect_or_launch(config, {}, {});
    CO_ASSERT_VALUE(replaced);
    EXPECT_NE((*replaced)->hello().pid, (*first)->hello().pid);
    EXPECT_EQ((*replaced)->hello().build, config.build().value_or(""));
    co_await (*replaced)->close();
  });
}

}  // namespace

namespace {

// Delegate grants: the daemon hands a capability on only for a request it issued itself.
TEST_F(DaemonSessions, AGrantForARequestTheDaemonNeverIssuedHasNoEffect) {
  run([&]() -> asio::awaitable<void> {
    auto client = co_await connect();
    CO_ASSERT_TRUE(client != nullptr);
    const auto child = co_await create_session(*client);
    for (const json& capability : {json("child-capability"), json(nullptr)}) {
      json params = {{"capability", capability}, {"nonce", "0b8d3c52-7a4e-4f39-8c1d-2e5f6a7b8c9d"}, {"sessionId", child}};
      auto answer = co_await client->call("session.grantDelegate", std::move(params), 5s);
      CO_ASSERT_VALUE(answer);
      EXPECT_EQ(*answer, (json{{"granted", false}}));
    }
    json without_nonce = {{"capability", nullptr}, {"sessionId", child}};
    auto refused = co_await client->call("session.grantDelegate", std::move(without_nonce), 5s);
    CO_ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), pi::error::Error::refused("nonce must be a text"));
    co_await client->close();
  });
}

// The kept outcomes of calls with a request id: found only for their method, chat and id, and
// forgotten oldest first past the count bound and once they reach the age bound.
TEST(DaemonReceipts, AnOutcomeIsKeptPerMethodChatAndIdWithinItsBounds) {
  const std::string script = R"(
    const { Receipts } = await import(process.argv[1]);
    let clock = 0;
    const receipts = new Receipts({ limit: 2, maxAgeMs: 100, now: () => clock });
    const find = (method, chat) => receipts.find(method, chat, 'r') ?? null;
    receipts.keep('session.prompt', 'a', 'r', 'in a');
    const seen = [find('session.prompt', 'a'), find('session.prompt', 'b'), find('session.abort', 'a'),
                  receipts.find('session.prompt', 'a', 'other') ?? null];
    receipts.keep('session.prompt', 'b', 'r', 'in b');
    receipts.keep('session.prompt', 'c', 'r', 'in c');
    seen.push(find('session.prompt', 'a'), find('session.prompt', 'b'), receipts.latest('r').result);
    clock = 99;
    seen.push(find('session.prompt', 'c'));
    clock = 100;
    seen.push(find('session.prompt', 'c'), receipts.latest('r') ?? null);
    console.log(JSON.stringify(seen));
  )";
  EXPECT_EQ(test_support::run_with_module("receipts.mjs", script),
            json::parse(R"(["in a", null, null, null, null, "in b", "in c", "in c", null, null])"));
}

// The daemon's own record of the requests it issued, driven by Node as the daemon runs it.
TEST(DaemonDelegates, ARequestIsTakenOnlyForItsChildAndNonceAndOnlyOnce) {
  const std::string script = R"(
    const { DelegateRequests } = await import(process.argv[1]);
    const requests = new DelegateRequests();
    const nonce = requests.issue('requester', 'child');
    const other = requests.issue('second', 'child');
    console.log(JSON.stringify([
      requests.take('child', nonce.slice(0, -1) + (nonce.endsWith('0') ? '1' : '0')) ?? null,
      requests.take('stranger', nonce) ?? null,
      requests.take('child', nonce.slice(0, 8)) ?? null,
      requests.take('child', nonce) ?? null,
      requests.take('child', nonce) ?? null,
      requests.take('child', other) ?? null,
      nonce === other,
    ]));
  )";
  EXPECT_EQ(test_support::run_with_module("delegates.mjs", script),
            json::parse(R"([null, null, null, "requester", null, "second", false])"));
}

}  // namespace
