// The /ws socket end to end over 127.0.0.1: admission, the first messages, resumption with replay,
// the reader's rules for frames and commands, the heartbeat and the read time-out.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/hub/hub.hpp"
#include "relay/state/access.hpp"
#include "tests/relay/socket_fixture.hpp"

namespace {

using nlohmann::json;
using socket_test::closes;
using socket_test::next_message;
using socket_test::SocketRelay;
using socket_test::until_response;

std::vector<std::string> types_of(const std::vector<json>& messages) {
  std::vector<std::string> types;
  for (const auto& message : messages) types.push_back(message.value("type", ""));
  return types;
}

std::vector<json> first_messages(test_support::http::WsClient& client, std::size_t count) {
  std::vector<json> messages;
  for (std::size_t i = 0; i < count; ++i) messages.push_back(next_message(client));
  return messages;
}

TEST(SocketAdmission, WantsAnAllowedOriginAndAWsTicketOrADevice) {
  SocketRelay relay;
  const json refused = {{"error", "invalid access key"}};
  auto foreign = relay.upgrade("?ticket=" + relay.ticket(), {{"origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status, 401);
  EXPECT_EQ(json::parse(foreign.body), refused);

  EXPECT_EQ(relay.upgrade("").status, 401);
  const auto hud = relay.ticket("hud");
  EXPECT_EQ(relay.upgrade("?ticket=" + hud).status, 401);
  EXPECT_TRUE(relay.state().access->tickets.redeem_for_owner(hud, "hud", std::chrono::system_clock::now()))
      << "a ticket of another route stays redeemable";

  EXPECT_EQ(relay.upgrade("?ticket=" + relay.ticket()).status, 101);
  EXPECT_EQ(relay.upgrade("", {{"authorization", "Bearer master-key-0123456789"}}).status, 101);
  const auto used = relay.ticket();
  EXPECT_EQ(relay.upgrade("?ticket=" + used).status, 101);
  EXPECT_EQ(relay.upgrade("?ticket=" + used).status, 401) << "a ticket admits once";
}

TEST(SocketFirstMessages, AreConnectedDirectoryStatusesAndSidebarInThatShape) {
  SocketRelay relay;
  auto plain = relay.open();
  const auto messages = first_messages(plain, 4);
  EXPECT_EQ(types_of(messages), (std::vector<std::string>{"connected", "sessions_delta", "session_status", "sidebar_state"}));
  EXPECT_FALSE(messages[0].contains("resumeId"));
  EXPECT_TRUE(std::regex_match(messages[0].at("serverTime").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)")));
  EXPECT_EQ(messages[1], json::parse(R"({"seq":0,"snapshot":{"sessions":[]},"type":"sessions_delta"})"));
  EXPECT_EQ(messages[2], json::parse(R"({"statuses":{},"type":"session_status"})"));
  EXPECT_EQ(messages[3].dump(), R"({"sidebarState":{"layout":null,"unread":{}},"type":"sidebar_state"})");

  auto resumable = relay.open("&resume=1");
  const auto fresh = first_messages(resumable, 4);
  EXPECT_TRUE(std::regex_match(fresh[0].at("resumeId").get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(fresh[1].at("streamSeq"), 0);
  EXPECT_EQ(fresh[3].at("type"), "sidebar_state");
}

TEST(SocketResume, InRangeKeepsTheIdAndReplaysWhatWasMissedThenClosesTheOlderSocket) {
  SocketRelay relay;
  auto first = relay.open("&resume=new");
  const auto id = first_messages(first, 4)[0].at("resumeId").get<std::string>();
  for (int i = 1; i <= 3; ++i) relay.state().hub->broadcast({std::nullopt, {{"type", "note"}, {"n", i}}});
  std::vector<json> seen = first_messages(first, 3);
  const auto last_seq = seen[0].at("seq").get<std::uint64_t>();

  auto second = relay.open("&resume=" + id + "&lastSeq=%2B" + std::to_string(last_seq));
  const auto messages = first_messages(second, 5);
  EXPECT_EQ(types_of(messages), (std::vector<std::string>{"connected", "sessions_delta", "session_status", "note", "note"}));
  EXPECT_EQ(messages[0].at("resumeId"), id);
  EXPECT_EQ(messages[1].at("streamSeq"), last_seq);
  EXPECT_EQ(messages[3], seen[1]);
  EXPECT_EQ(messages[4], seen[2]);
  EXPECT_TRUE(closes(first));

  auto out_of_range = relay.open("&resume=" + id + "&lastSeq=900");
  const auto renewed = first_messages(out_of_range, 4);
  EXPECT_NE(renewed[0].at("resumeId"), id);
  EXPECT_EQ(renewed[1].at("streamSeq"), 0);
  EXPECT_EQ(renewed[3].at("type"), "sidebar_state");
}

TEST(SocketReader, AnswersEveryCommandAndClosesOnTextThatIsNone) {
  SocketRelay relay;
  auto client = relay.open();
  first_messages(client, 4);
  ASSERT_TRUE(client.send_text(R"({"type":"no_such_thing","requestId":"r1"})"));
  EXPECT_EQ(next_message(client).dump(), R"({"error":"unknown command","ok":false,"requestId":"r1","type":"response"})");
  ASSERT_TRUE(client.send_text(R"( {"type":"subscribe"} )"));
  EXPECT_EQ(next_message(client).dump(), R"({"data":{"subscribed":0},"ok":true,"requestId":"","type":"response"})");
  ASSERT_TRUE(client.send_binary("\xff\xfe"));
  ASSERT_TRUE(client.send_binary(R"({"type":"subscribe","requestId":"b","sessionId":"s","windowReferences":["directory","s"]})"));
  EXPECT_EQ(next_message(client).at("data"), json::parse(R"({"subscribed":2})"));

  for (const auto* text : {"not json", R"({"requestId":"x"})", R"({"type":3})", R"({"type":"subscribe"} x)"}) {
    SCOPED_TRACE(text);
    auto other = relay.open();
    first_messages(other, 4);
    ASSERT_TRUE(other.send_text(text));
    EXPECT_TRUE(closes(other));
  }
}

TEST(SocketHeartbeat, PingsEveryIntervalAndDropsAClientSilentForTheReadTimeOut) {
  socket_test::SocketOptions options;
  options.ping_interval = std::chrono::milliseconds(50);
  options.idle_timeout = std::chrono::milliseconds(400);
  SocketRelay relay(options);
  auto answering = relay.open();
  first_messages(answering, 4);
  // The client answers each ping while it waits in a read, and its read hands the pings over once a
  // message ends it. Outliving the read time-out is the point: the message comes after three of them.
  std::thread later([&] {
    std::this_thread::sleep_for(3 * options.idle_timeout);
    relay.state().hub->broadcast({std::nullopt, {{"type", "note"}}});
  });
  int pings = 0;
  for (;;) {
    auto frame = answering.read();
    if (!frame) {
      ADD_FAILURE() << frame.error();
      break;
    }
    if (frame->kind != test_support::http::WsFrameKind::ping) break;
    EXPECT_TRUE(frame->data.empty());
    ++pings;
  }
  later.join();
  EXPECT_GE(pings, 10) << "a client that answers pings outlives the read time-out";

  auto silent = relay.open();
  first_messages(silent, 4);
  const auto silent_start = std::chrono::steady_clock::now();
  // Silence is the point: a client that reads nothing answers no ping, and must be dropped for it.
  std::this_thread::sleep_for(options.idle_timeout * 3 / 2);
  EXPECT_TRUE(closes(silent));
  EXPECT_GE(std::chrono::steady_clock::now() - silent_start, options.idle_timeout);
}

}  // namespace
