// The command frame against an agent daemon in this process: the chat checks, the container answers,
// the session opener, and the responses' shape.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "tests/relay/socket_fixture.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace {

using manager_test::calls_of;
using manager_test::failure;
using manager_test::result;
using nlohmann::json;
using socket_test::next_message;
using socket_test::SocketRelay;
using socket_test::ask;

// The name is what the container tool is asked to stop. The label, when there is one, is what
// messages show.
core::session::ContainerInfo container(std::string name, std::string label = "") {
  core::session::ContainerInfo info;
  info.name = std::move(name);
  info.label = std::move(label);
  return info;
}

// Makes a chat the relay can list without the daemon knowing it. The folder "/" exists on every
// machine that can run these tests.
core::session::SessionMeta pending_chat(std::string id, std::optional<core::session::ContainerInfo> container = {}) {
  core::session::SessionMeta meta;
  meta.id = std::move(id);
  meta.cwd = "/";
  meta.container = std::move(container);
  return meta;
}

// A container tool that lists `listing` for "ps" and logs every run's arguments, one run a line.
std::filesystem::path container_tool(const test_support::TempDir& temp, const std::string& listing) {
  const auto tool = temp / "docker";
  // The listing is pasted into a quoted printf format, where the tool's shell turns each \n into a
  // line break. It must not contain a single quote or a percent sign. The log is appended to, so
  // it keeps the runs in order.
  test_support::write_text(tool,
                           "#!/bin/sh\necho \"$@\" >> '" + (temp / "docker.log").string() + "'\n"
                           "if [ \"$1\" = ps ]; then printf '" + listing + "'; fi\n",
                           0755);
  return tool;
}

TEST(CommandFrame, ContainerChatsAreReadOnlyExceptForStoppingThem) {
  test_support::TempDir tools;
  const auto tool = container_tool(tools, "web\\nweb-c1\\nweb-c12\\nweb-cx\\nweb-c\\nwebapp\\n");
  socket_test::SocketOptions options;
  // The first path does not exist, so the relay has to go on to the second. With only the absent
  // one, further down, stopping fails.
  options.container_tools = {tools / "absent", tool};
  SocketRelay relay(options);
  relay.state().sessions.chats->insert_pending(pending_chat("web-chat", container("web")));
  relay.state().sessions.chats->insert_pending(pending_chat("build-chat", container("x", "build")));
  auto client = relay.open();
  socket_test::skip_first_messages(client);

  // A container belongs to the chat if it is called "web" or "web-c" followed by digits. That
  // takes web, web-c1 and web-c12, and leaves out web-cx, web-c and webapp.
  EXPECT_EQ(ask(client, {{"type", "abort"}, {"sessionId", "web-chat"}, {"requestId", "a"}}).dump(),
            R"({"data":{"stopped":["web","web-c1","web-c12"]},"ok":true,"requestId":"a","type":"response"})");
  // The log proves that nothing else was killed: one listing, then one kill for each match.
  EXPECT_EQ(test_support::read_text(tools / "docker.log"),
            "ps --format {{.Names}}\nkill web\nkill web-c1\nkill web-c12\n");
  // This container is named "x" but labelled "build", and the message uses the label.
  EXPECT_EQ(ask(client, {{"type", "set_model"}, {"sessionId", "build-chat"}, {"requestId", "m"}}).at("error"),
            "This chat runs in the container build. It is read-only here; Stop ends the run.");
  EXPECT_EQ(ask(client, {{"type", "prompt"}, {"sessionId", "web-chat"}, {"message", "hi"}}).at("error"),
            "This chat runs in the container web. It is read-only here; Stop ends the run.");
  // Asking for commands is not refused as the others are; a container chat just has none to offer.
  EXPECT_EQ(ask(client, {{"type", "get_commands"}, {"sessionId", "web-chat"}}).at("data"),
            json::parse(R"({"commands":[]})"));

  options.container_tools = {tools / "absent"};
  SocketRelay without_tool(options);
  without_tool.state().sessions.chats->insert_pending(pending_chat("web-chat", container("web")));
  auto other = without_tool.open();
  socket_test::skip_first_messages(other);
  EXPECT_EQ(ask(other, {{"type", "abort"}, {"sessionId", "web-chat"}}).at("error"), "docker is not installed");
}

// Ten commands need the same unopened chat at once and must share a single open. A second chat
// then fails to open, and the capability made for it must be gone afterwards.
TEST(CommandFrame, ChatsOpeningAtOnceOpenOnceAndAFailedOpenRevokesTheFreshCapability) {
  SocketRelay relay;
  auto& daemon = relay.fake_daemon();
  daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
    const auto method = call.value("method", "");
    if (method == "session.open" && call["params"].value("sessionId", "") == "gone") {
      fake.send(failure(call, "not_found", "session gone not found"));
    } else if (method == "session.open") {
      // The delay keeps the first open unanswered while the other commands come in. Without it
      // they might find the chat already open and prove nothing about sharing.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fake.send(result(call, true, {{"sessionId", call["params"]["sessionId"]}}));
    } else {
      fake.send(result(call, true, {{"aborted", true}}));
    }
  });
  relay.state().sessions.chats->insert_pending(pending_chat("s"));
  auto client = relay.open();
  socket_test::skip_first_messages(client);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(client.send_text(json({{"type", "abort"}, {"sessionId", "s"}, {"requestId", std::to_string(i)}}).dump()));
  }
  // The answers may come in any order, since all ten are expected to be alike; the request ids are
  // not looked at.
  for (int i = 0; i < 10; ++i) {
    const auto answer = next_message(client);
    EXPECT_EQ(answer.at("data"), json::parse(R"({"success":true,"data":{"aborted":true}})"));
  }
  EXPECT_EQ(calls_of(daemon, "session.open").size(), 1u);
  EXPECT_TRUE(calls_of(daemon, "session.open")[0]["params"].contains("capability"));

  relay.state().sessions.chats->insert_pending(pending_chat("gone"));
  const auto refused = ask(client, {{"type", "abort"}, {"sessionId", "gone"}, {"requestId", "g"}});
  EXPECT_EQ(refused.at("error"), "session gone not found");
  // A capability left behind would remain valid for a chat that was never opened.
  EXPECT_FALSE(relay.state().access->capabilities->has("gone"));
}

// The daemon here answers the subscription but never sends a directory snapshot. The command must
// still get through to the daemon's own refusal in good time instead of waiting for a list that
// does not come.
TEST(CommandFrame, AnUnknownChatWaitsForOneDirectoryRefreshThenReachesItsHandler) {
  SocketRelay relay;
  auto& daemon = relay.fake_daemon();
  daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
    if (call.value("method", "") == "session.open") {
      fake.send(failure(call, "not_found", "session nobody not found"));
    } else {
      fake.send(result(call, true, json::object()));
    }
  });
  auto client = relay.open();
  socket_test::skip_first_messages(client);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(client, {{"type", "compact"}, {"sessionId", "nobody"}}).at("error"), "session nobody not found");
  // A generous bound: it only rules out a long wait for the directory and does not measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(calls_of(daemon, "subscribe").at(0)["params"], json::parse(R"({"topic":"directory"})"));
}

// The first request lacks the image and is refused by the relay. The second goes through, and the
// daemon's reply comes back unchanged as the data.
TEST(CommandFrame, TranscriptImagesNeedAChatAndAnImageAndAnswerTheDaemonsReply) {
  SocketRelay relay;
  auto& daemon = relay.fake_daemon();
  daemon.on_frame([](test_support::FakeAgentd& fake, const json& call) {
    fake.send(result(call, true, {{"mimeType", "image/png"}, {"data", "QUJD"}}));
  });
  auto client = relay.open();
  socket_test::skip_first_messages(client);
  EXPECT_EQ(ask(client, {{"type", "transcript_image"}, {"sessionId", "s"}}).at("error"),
            "a chat and an image are required");
  EXPECT_EQ(ask(client, {{"type", "transcript_image"}, {"sessionId", "s"}, {"imageRef", "m/1"}}).at("data"),
            json::parse(R"({"mimeType":"image/png","data":"QUJD"})"));
  EXPECT_EQ(calls_of(daemon, "transcript.image").at(0)["params"], json::parse(R"({"sessionId":"s","imageRef":"m/1"})"));
}

TEST(CommandFrame, A33rdCommandInFlightClosesTheSocketAndThe32StillAnswerIntoTheHub) {
  SocketRelay relay;
  auto& daemon = relay.fake_daemon();
  // With no reply, every command stays in flight, which is what fills the limit of 32.
  daemon.on_frame([](test_support::FakeAgentd&, const json&) {});  // answered below
  auto client = relay.open("&resume=1");
  // The first message of a resumable socket carries the id needed to take it up again; the three
  // after it are the usual opening messages.
  const auto id = next_message(client).at("resumeId").get<std::string>();
  for (int i = 0; i < 3; ++i) next_message(client);
  // Request ids run from "0" to "32", so the one that goes over the limit is "32".
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(client.send_text(
        json({{"type", "transcript_image"}, {"sessionId", "s"}, {"imageRef", "i"}, {"requestId", std::to_string(i)}})
            .dump()));
  }
  EXPECT_TRUE(socket_test::closes(client));
  ASSERT_TRUE(daemon.wait_for_frames(32));
  // The socket is closed by now, so these replies have no client to go to and must be kept until
  // one resumes.
  for (const auto& call : calls_of(daemon, "transcript.image")) daemon.send(result(call, true, {{"n", 1}}));

  // lastSeq=0 says that nothing has been seen yet, so all the kept answers are due.
  auto resumed = relay.open("&resume=" + id + "&lastSeq=0");
  for (int i = 0; i < 3; ++i) next_message(resumed);
  // A set, because the answers may come in any order and a repeated one must not count twice.
  std::set<std::string> answered;
  while (answered.size() < 32) {
    const auto message = next_message(resumed);
    // A null means that no further message came. Leaving the loop lets the count below fail
    // instead of looping forever.
    if (message.is_null()) break;
    ASSERT_EQ(message.at("type"), "response");
    EXPECT_EQ(message.value("data", json()), json::parse(R"({"n":1})")) << message.dump();
    answered.insert(message.at("requestId").get<std::string>());
  }
  EXPECT_EQ(answered.size(), 32u);
  // The command over the limit was dropped with the socket and must not show up later as answered.
  EXPECT_FALSE(answered.contains("32"));
}

}  // namespace
