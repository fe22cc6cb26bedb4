#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/hub/numbering.hpp"

using namespace std::chrono_literals;
using relay::HubNumbering;

namespace {

using Instant = HubNumbering::Instant;
const Instant kStart = Instant{} + 1000h;

// Distinct, recognisable ids: every call fills its bytes with the call's number.
HubNumbering::RandomSource counting_random() {
  return [count = std::uint8_t{0}](std::span<std::uint8_t> bytes) mutable {
    ++count;
    for (auto& byte : bytes) byte = count;
    return true;
  };
}

nlohmann::json event(int n) { return {{"type", "rpc_event"}, {"sessionId", "s"}, {"event", {{"n", n}}}}; }
nlohmann::json transcript(std::uint64_t frame_seq) {
  return {{"type", "transcript_delta"}, {"sessionId", "s"}, {"seq", frame_seq}, {"ops", nlohmann::json::array()}};
}

std::vector<std::uint64_t> seqs(const std::vector<nlohmann::json>& messages) {
  std::vector<std::uint64_t> numbers;
  for (const auto& message : messages) numbers.push_back(message.at("seq").get<std::uint64_t>());
  return numbers;
}

std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> numbers;
  for (auto n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

struct Hub : ::testing::Test {
  HubNumbering hub{counting_random()};

  HubNumbering::Attachment attach(std::optional<std::string_view> resume, std::uint64_t last_seq = 0,
                                  Instant now = kStart) {
    auto attachment = hub.attach(resume, last_seq, now);
    EXPECT_TRUE(attachment.has_value());
    return attachment.value_or(HubNumbering::Attachment{});
  }
  std::vector<nlohmann::json> take(const HubNumbering::Attachment& a) {
    auto pending = hub.take(a.client, a.connection);
    EXPECT_EQ(pending.standing, HubNumbering::Standing::attached);
    return pending.messages;
  }
};

}  // namespace

TEST_F(Hub, AClientThatIsNotResumableGetsMessagesUnnumbered) {
  const auto a = attach(std::nullopt);
  EXPECT_EQ(a.client, 1u);
  EXPECT_EQ(a.connection, 1u);
  EXPECT_FALSE(a.resume_id.has_value());
  EXPECT_FALSE(a.resumed);

  EXPECT_EQ(hub.broadcast(event(1), "s"), std::vector<std::uint64_t>{1});
  hub.send_to(a.client, transcript(7), "s");
  const auto messages = take(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], event(1));
  EXPECT_EQ(messages[1], transcript(7));

  hub.detach(a.client, a.connection, kStart);
  EXPECT_EQ(hub.take(a.client, a.connection).standing, HubNumbering::Standing::dropped);
  EXPECT_TRUE(hub.broadcast(event(2), std::nullopt).empty());
}

TEST_F(Hub, NewResumableClientsGetFreshIds) {
  std::set<std::string> ids;
  for (const char* resume : {"", "1", "new"}) {
    SCOPED_TRACE(resume);
    const auto a = attach(resume);
    ASSERT_TRUE(a.resume_id.has_value());
    EXPECT_EQ(a.resume_id->size(), 32u);
    EXPECT_EQ(a.resume_id->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(a.resumed);
    EXPECT_EQ(a.stream_seq, 0u);
    EXPECT_TRUE(a.replay.empty());
    ids.insert(*a.resume_id);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(*ids.begin(), "01010101010101010101010101010101");
}

TEST_F(Hub, ReplayableAndStreamMessagesShareOneCounter) {
  const auto a = attach("new");
  hub.broadcast(event(1), "s");
  hub.broadcast(transcript(40), "s");
  hub.broadcast(nlohmann::json{{"type", "sessions_delta"}, {"seq", 3}, {"ops", nlohmann::json::array()}}, std::nullopt);
  hub.broadcast(nlohmann::json{{"type", "response"}, {"seq", 99}, {"ok", true}, {"requestId", "r"}}, std::nullopt);
  const auto messages = take(a);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["seq"], 1);
  EXPECT_FALSE(messages[0].contains("streamSeq"));
  EXPECT_EQ(messages[1]["streamSeq"], 2);
  EXPECT_EQ(messages[1]["seq"], 40);  // the frame's own number stays
  EXPECT_EQ(messages[2]["streamSeq"], 3);
  EXPECT_EQ(messages[2]["seq"], 3);
  EXPECT_EQ(messages[3]["seq"], 4);  // a stale "seq" is replaced
}

TEST_F(Hub, ResumeReplaysWhatADetachedClientMissed) {
  const auto first = attach("new");
  for (int n = 1; n <= 5; ++n) hub.broadcast(event(n), "s");
  EXPECT_EQ(seqs(take(first)), range(1, 5));
  hub.detach(first.client, first.connection, kStart);

  hub.broadcast(event(6), "s");
  hub.broadcast(event(7), "s");
  hub.broadcast(transcript(1), "s");  // not for a detached client: no number taken

  const auto second = attach(*first.resume_id, 5, kStart + 10s);
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(second.client, first.client);
  EXPECT_EQ(second.resume_id, first.resume_id);
  EXPECT_EQ(second.stream_seq, 5u);
  EXPECT_FALSE(second.displaced.has_value());
  ASSERT_EQ(seqs(second.replay), (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(second.replay[0]["event"]["n"], 6);

  hub.broadcast(event(8), "s");
  EXPECT_EQ(seqs(take(second)), std::vector<std::uint64_t>{8});
}

TEST_F(Hub, ARefusedResumeGivesAFreshClientAndLeavesTheOldOneAlone) {
  const auto kept = attach("new");
  for (int n = 1; n <= 3; ++n) hub.broadcast(event(n), std::nullopt);
  hub.detach(kept.client, kept.connection, kStart);

  struct Case {
    std::string resume;
    std::uint64_t last_seq;
  };
  const std::vector<Case> cases = {
      {*kept.resume_id, 4},                      // beyond the client's counter
      {"ffffffffffffffffffffffffffffffff", 0},   // never issued
      {"resume-1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resume);
    const auto fresh = attach(c.resume, c.last_seq);
    EXPECT_FALSE(fresh.resumed);
    EXPECT_NE(fresh.client, kept.client);
    EXPECT_NE(fresh.resume_id, kept.resume_id);
    EXPECT_TRUE(fresh.replay.empty());
    EXPECT_EQ(fresh.stream_seq, 0u);
  }
  const auto resumed = attach(*kept.resume_id, 3);
  EXPECT_TRUE(resumed.resumed);
  EXPECT_TRUE(resumed.replay.empty());
}

TEST_F(Hub, TheReplayBufferHoldsTheLast512) {
  const auto a = attach("new");
  hub.detach(a.client, a.connection, kStart);  // a detached client's queue cannot overflow
  for (int n = 1; n <= 600; ++n) hub.broadcast(event(n), "s");

  const auto too_old = attach(*a.resume_id, 87);
  EXPECT_FALSE(too_old.resumed);

  const auto resumed = attach(*a.resume_id, 88);
  ASSERT_TRUE(resumed.resumed);
  EXPECT_EQ(seqs(resumed.replay), range(89, 600));
}

TEST_F(Hub, TheReplayFloorMovesWithTheFirstEviction) {
  const auto a = attach("new");
  hub.detach(a.client, a.connection, kStart);
  for (int n = 1; n <= 513; ++n) hub.broadcast(event(n), std::nullopt);
  EXPECT_FALSE(attach(*a.resume_id, 0).resumed);
  const auto resumed = attach(*a.resume_id, 1);
  ASSERT_TRUE(resumed.resumed);
  EXPECT_EQ(resumed.replay.size(), 512u);
  EXPECT_EQ(resumed.replay.front()["seq"], 2);
}

// A resume that takes over a client still attached elsewhere must leave one writer on its counter.
TEST_F(Hub, TakingOverAnAttachedClientDetachesTheOlderConnection) {
  const auto old_socket = attach("new");
  hub.broadcast(event(1), "s");
  hub.broadcast(event(2), "s");

  const auto new_socket = attach(*old_socket.resume_id, 1);
  ASSERT_TRUE(new_socket.resumed);
  EXPECT_EQ(new_socket.displaced, old_socket.connection);
  EXPECT_EQ(seqs(new_socket.replay), std::vector<std::uint64_t>{2});

  EXPECT_EQ(hub.take(old_socket.client, old_socket.connection).standing, HubNumbering::Standing::taken_over);
  hub.detach(old_socket.client, old_socket.connection, kStart);  // the older socket closing changes nothing

  hub.broadcast(event(3), "s");
  hub.broadcast(transcript(9), "s");
  const auto messages = take(new_socket);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["seq"], 3);
  EXPECT_EQ(messages[1]["streamSeq"], 4);
  EXPECT_EQ(hub.take(old_socket.client, old_socket.connection).standing, HubNumbering::Standing::taken_over);
}

TEST_F(Hub, SubscriptionsFilterChatBoundMessagesBeforeNumbering) {
  const auto a = attach("new");
  hub.set_subscriptions(a.client, std::set<std::string>{"A"});
  hub.broadcast(event(1), "B");         // filtered out, no number
  hub.broadcast(event(2), "A");
  hub.broadcast(event(3), std::nullopt);  // for everybody
  auto messages = take(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["event"]["n"], 2);
  EXPECT_EQ(messages[0]["seq"], 1);
  EXPECT_EQ(messages[1]["seq"], 2);

  hub.remove_subscription(a.client, "A");  // the set emptied: every chat again
  hub.broadcast(event(4), "B");
  hub.add_subscription(a.client, "C");
  hub.broadcast(event(5), "B");
  hub.set_subscriptions(a.client, std::set<std::string>{});  // empty means none kept: every chat
  hub.broadcast(event(6), "B");
  messages = take(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["event"]["n"], 4);
  EXPECT_EQ(messages[1]["event"]["n"], 6);
}

TEST_F(Hub, AFullQueueDropsTheClientForGood) {
  const auto a = attach("new");
  const auto other = attach(std::nullopt);
  for (std::size_t n = 0; n < HubNumbering::kQueueCapacity; ++n) hub.send_to(a.client, event(1), std::nullopt);
  EXPECT_EQ(hub.send_to(a.client, event(2), std::nullopt), std::vector<std::uint64_t>{a.client});
  EXPECT_EQ(hub.take(a.client, a.connection).standing, HubNumbering::Standing::dropped);
  EXPECT_FALSE(attach(*a.resume_id, 0).resumed);
  EXPECT_EQ(take(other).size(), 0u);
}

TEST_F(Hub, DetachedClientsAreForgottenAfterTheExpiry) {
  const auto a = attach("new");
  hub.broadcast(event(1), std::nullopt);
  hub.detach(a.client, a.connection, kStart);
  const auto b = attach("new");
  hub.detach(b.client, b.connection, kStart + 1s);

  const auto just_in_time = attach(*a.resume_id, 1, kStart + 299900ms);
  EXPECT_TRUE(just_in_time.resumed);

  // b left one second after a, so the first attach 300 s after that forgets it.
  const auto later = attach(std::nullopt, 0, kStart + 301s);
  EXPECT_FALSE(attach(*b.resume_id, 0, kStart + 301s).resumed);
  hub.detach(later.client, later.connection, kStart + 301s);
}

TEST(HubExpiry, FollowsTheTimings) {
  HubNumbering hub(counting_random(), relay::HubTimings{.detached_expiry = 5s});
  const auto a = hub.attach("new", 0, kStart).value();
  hub.detach(a.client, a.connection, kStart);
  const auto resumed = hub.attach(*a.resume_id, 0, kStart + 4s).value();
  EXPECT_TRUE(resumed.resumed);
  hub.detach(resumed.client, resumed.connection, kStart + 4s);
  EXPECT_FALSE(hub.attach(*a.resume_id, 0, kStart + 9s).value().resumed);
}

// A guessable resume id would let another client take this one over: no random bytes, no client.
TEST(HubRandom, AttachFailsWithoutRandomBytes) {
  HubNumbering hub([](std::span<std::uint8_t>) { return false; });
  for (std::optional<std::string_view> resume : {std::optional<std::string_view>("new"), std::optional<std::string_view>("abc")}) {
    const auto attachment = hub.attach(resume, 0, kStart);
    ASSERT_FALSE(attachment.has_value());
    EXPECT_EQ(attachment.error(), HubNumbering::AttachError::no_random_bytes);
  }
  const auto plain = hub.attach(std::nullopt, 0, kStart);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->client, 1u);
  EXPECT_EQ(hub.broadcast(event(1), std::nullopt), std::vector<std::uint64_t>{1});
}
