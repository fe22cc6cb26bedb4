#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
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

std::shared_ptr<const relay::HubText> text(const nlohmann::json& message) {
  return std::make_shared<const relay::HubText>(message);
}

std::vector<nlohmann::json> values(const std::vector<relay::HubFrame>& frames) {
  std::vector<nlohmann::json> messages;
  for (const auto& frame : frames) messages.push_back(frame.value());
  return messages;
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
    return values(pending.messages);
  }
  std::vector<HubNumbering::ClientId> broadcast(const nlohmann::json& message, std::optional<std::string_view> topic,
                                                Instant now = kStart) {
    return hub.broadcast(text(message), topic, now);
  }
  std::vector<HubNumbering::ClientId> send_to(HubNumbering::ClientId client, const nlohmann::json& message,
                                              std::optional<std::string_view> topic, Instant now = kStart) {
    return hub.send_to(client, text(message), topic, now);
  }
};

}  // namespace

TEST_F(Hub, AClientThatIsNotResumableGetsMessagesUnnumbered) {
  const auto a = attach(std::nullopt);
  EXPECT_EQ(a.client, 1u);
  EXPECT_EQ(a.connection, 1u);
  EXPECT_FALSE(a.resume_id.has_value());
  EXPECT_FALSE(a.resumed);

  EXPECT_EQ(broadcast(event(1), "s"), std::vector<std::uint64_t>{1});
  send_to(a.client, transcript(7), "s");
  const auto messages = take(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], event(1));
  EXPECT_EQ(messages[1], transcript(7));

  hub.detach(a.client, a.connection, kStart);
  EXPECT_EQ(hub.take(a.client, a.connection).standing, HubNumbering::Standing::dropped);
  EXPECT_TRUE(broadcast(event(2), std::nullopt).empty());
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
  broadcast(event(1), "s");
  broadcast(transcript(40), "s");
  broadcast(nlohmann::json{{"type", "sessions_delta"}, {"seq", 3}, {"ops", nlohmann::json::array()}}, std::nullopt);
  broadcast(nlohmann::json{{"type", "response"}, {"seq", 99}, {"ok", true}, {"requestId", "r"}}, std::nullopt);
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
  for (int n = 1; n <= 5; ++n) broadcast(event(n), "s");
  EXPECT_EQ(seqs(take(first)), range(1, 5));
  hub.detach(first.client, first.connection, kStart);

  broadcast(event(6), "s");
  broadcast(event(7), "s");
  broadcast(transcript(1), "s");  // not for a detached client: no number taken

  const auto second = attach(*first.resume_id, 5, kStart + 10s);
  EXPECT_TRUE(second.resumed);
  EXPECT_EQ(second.client, first.client);
  EXPECT_EQ(second.resume_id, first.resume_id);
  EXPECT_EQ(second.stream_seq, 5u);
  EXPECT_FALSE(second.displaced.has_value());
  ASSERT_EQ(seqs(values(second.replay)), (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(second.replay[0].value()["event"]["n"], 6);

  broadcast(event(8), "s");
  EXPECT_EQ(seqs(take(second)), std::vector<std::uint64_t>{8});
}

TEST_F(Hub, ARefusedResumeGivesAFreshClientAndLeavesTheOldOneAlone) {
  const auto kept = attach("new");
  for (int n = 1; n <= 3; ++n) broadcast(event(n), std::nullopt);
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
  for (int n = 1; n <= 600; ++n) broadcast(event(n), "s");

  const auto too_old = attach(*a.resume_id, 87);
  EXPECT_FALSE(too_old.resumed);

  const auto resumed = attach(*a.resume_id, 88);
  ASSERT_TRUE(resumed.resumed);
  EXPECT_EQ(seqs(values(resumed.replay)), range(89, 600));
}

TEST_F(Hub, TheReplayFloorMovesWithTheFirstEviction) {
  const auto a = attach("new");
  hub.detach(a.client, a.connection, kStart);
  for (int n = 1; n <= 513; ++n) broadcast(event(n), std::nullopt);
  EXPECT_FALSE(attach(*a.resume_id, 0).resumed);
  const auto resumed = attach(*a.resume_id, 1);
  ASSERT_TRUE(resumed.resumed);
  EXPECT_EQ(resumed.replay.size(), 512u);
  EXPECT_EQ(resumed.replay.front().value()["seq"], 2);
}

// A resume that takes over a client still attached elsewhere must leave one writer on its counter.
TEST_F(Hub, TakingOverAnAttachedClientDetachesTheOlderConnection) {
  const auto old_socket = attach("new");
  broadcast(event(1), "s");
  broadcast(event(2), "s");

  const auto new_socket = attach(*old_socket.resume_id, 1);
  ASSERT_TRUE(new_socket.resumed);
  EXPECT_EQ(new_socket.displaced, old_socket.connection);
  EXPECT_EQ(seqs(values(new_socket.replay)), std::vector<std::uint64_t>{2});

  EXPECT_EQ(hub.take(old_socket.client, old_socket.connection).standing, HubNumbering::Standing::taken_over);
  hub.detach(old_socket.client, old_socket.connection, kStart);  // the older socket closing changes nothing

  broadcast(event(3), "s");
  broadcast(transcript(9), "s");
  const auto messages = take(new_socket);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["seq"], 3);
  EXPECT_EQ(messages[1]["streamSeq"], 4);
  EXPECT_EQ(hub.take(old_socket.client, old_socket.connection).standing, HubNumbering::Standing::taken_over);
}

TEST_F(Hub, SubscriptionsFilterChatBoundMessagesBeforeNumbering) {
  const auto a = attach("new");
  hub.set_subscriptions(a.client, std::set<std::string>{"A"});
  broadcast(event(1), "B");         // filtered out, no number
  broadcast(event(2), "A");
  broadcast(event(3), std::nullopt);  // for everybody
  auto messages = take(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["event"]["n"], 2);
  EXPECT_EQ(messages[0]["seq"], 1);
  EXPECT_EQ(messages[1]["seq"], 2);

  hub.remove_subscription(a.client, "A");  // the set emptied: every chat again
  broadcast(event(4), "B");
  hub.add_subscription(a.client, "C");
  broadcast(event(5), "B");
  hub.set_subscriptions(a.client, std::set<std::string>{});  // empty means none kept: every chat
  broadcast(event(6), "B");
  messages = take(a);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["event"]["n"], 4);
  EXPECT_EQ(messages[1]["event"]["n"], 6);
}

// Among many clients a broadcast reaches those without a set and those whose set holds its topic,
// as each set stands now, and a client it drops on the way leaves the others' filtering as it was.
TEST_F(Hub, ABroadcastReachesTheFollowersOfItsTopicAsTheirSetsStandNow) {
  const auto every = attach("new");
  const auto a = attach("new");
  const auto ab = attach("new");
  const auto full = attach("new");
  const auto b = attach("new");
  const auto later_a = attach("new");
  hub.set_subscriptions(a.client, std::set<std::string>{"A"});
  hub.set_subscriptions(ab.client, std::set<std::string>{"A", "B"});
  hub.add_subscription(full.client, "A");
  hub.add_subscription(b.client, "B");
  hub.add_subscription(later_a.client, "A");
  for (std::size_t n = 0; n < HubNumbering::kQueueCapacity; ++n) send_to(full.client, event(0), std::nullopt);

  EXPECT_EQ(broadcast(event(1), "A"), (std::vector<HubNumbering::ClientId>{every.client, a.client, ab.client,
                                                                             full.client, later_a.client}));
  EXPECT_FALSE(hub.holds(full.client));
  EXPECT_TRUE(send_to(b.client, event(2), "A").empty());
  hub.set_subscriptions(ab.client, std::set<std::string>{"B"});
  hub.remove_subscription(later_a.client, "A");  // emptied: every chat
  broadcast(event(3), "A");
  broadcast(event(4), "B");

  const auto numbers = [&](const HubNumbering::Attachment& client) {
    std::vector<int> seen;
    for (const auto& message : take(client)) seen.push_back(message["event"]["n"].get<int>());
    return seen;
  };
  EXPECT_EQ(numbers(every), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(numbers(a), (std::vector<int>{1, 3}));
  EXPECT_EQ(numbers(ab), (std::vector<int>{1, 4}));
  EXPECT_EQ(numbers(b), (std::vector<int>{4}));
  EXPECT_EQ(numbers(later_a), (std::vector<int>{1, 3, 4}));
}

TEST_F(Hub, AFullQueueDropsTheClientForGood) {
  const auto a = attach("new");
  const auto other = attach(std::nullopt);
  for (std::size_t n = 0; n < HubNumbering::kQueueCapacity; ++n) send_to(a.client, event(1), std::nullopt);
  EXPECT_EQ(send_to(a.client, event(2), std::nullopt), std::vector<std::uint64_t>{a.client});
  EXPECT_EQ(hub.take(a.client, a.connection).standing, HubNumbering::Standing::dropped);
  EXPECT_FALSE(attach(*a.resume_id, 0).resumed);
  EXPECT_EQ(take(other).size(), 0u);
}

TEST_F(Hub, DetachedClientsAreForgottenAfterTheExpiry) {
  const auto a = attach("new");
  broadcast(event(1), std::nullopt);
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
  EXPECT_EQ(hub.broadcast(text(event(1)), std::nullopt, kStart), std::vector<std::uint64_t>{1});
}

// Two clients whose counters differ get one shared text: the bytes around the number are the same
// bytes, in the same memory, and the whole is what writing out the numbered message would give.
TEST_F(Hub, ClientsWithDifferentNumbersGetTheSameBytesApartFromTheNumber) {
  const auto ahead = attach("new");
  const auto behind = attach("new");
  const auto plain = attach(std::nullopt);
  for (int n = 0; n < 9; ++n) send_to(ahead.client, event(n), std::nullopt);
  (void)take(ahead);
  const nlohmann::json message = {{"type", "rpc_event"}, {"sessionId", "s"}, {"event", {{"text", "h\u00e9 \"q\""}}}};
  broadcast(message, "s");

  const auto first = hub.take(ahead.client, ahead.connection).messages.at(0);
  const auto second = hub.take(behind.client, behind.connection).messages.at(0);
  const auto unnumbered = hub.take(plain.client, plain.connection).messages.at(0);
  const auto [head_a, number_a, tail_a] = first.pieces();
  const auto [head_b, number_b, tail_b] = second.pieces();
  EXPECT_EQ(head_a.data(), head_b.data());
  EXPECT_EQ(tail_a.data(), tail_b.data());
  EXPECT_EQ(number_a, R"(,"seq":10,)");
  EXPECT_EQ(number_b, R"(,"seq":1,)");
  auto numbered = message;
  numbered["seq"] = 10;
  EXPECT_EQ(first.text(), base::json::dump(numbered));
  numbered["seq"] = 1;
  EXPECT_EQ(second.text(), base::json::dump(numbered));
  EXPECT_EQ(unnumbered.text(), base::json::dump(message));
}

// Wherever the number's member falls among the others, the spliced text is the numbered message
// written out, and the unnumbered one is the message as it came.
TEST(HubFrame, TheNumberGoesWhereItsMemberSortsAndNowhereElse) {
  const auto invalid_utf8 = std::string("a\xff" "b");
  const std::vector<nlohmann::json> messages = {
      {{"type", "rpc_event"}},                                          // after the only member
      {{"a", 1}, {"zz", 2}},                                            // between members
      {{"a", 1}},                                                       // after every member
      {{"t", 1}, {"type", "x"}},                                        // before every member
      nlohmann::json::object(),                                         // alone
      {{"seq", 99}, {"type", "response"}, {"ok", true}},               // a stale number is replaced
      {{"seq", 3}, {"type", "sessions_delta"}, {"ops", nlohmann::json::array()}},  // kept beside streamSeq
      {{"type", "transcript_delta"}, {"streamSeq", "old"}, {"z", nullptr}},
      {{"se", 1}, {"seqq", 2}, {"sep", 3}, {"text", invalid_utf8}},     // neighbours of the name
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const auto text = std::make_shared<const relay::HubText>(message);
    const auto type = message.value("type", "");
    const char* slot = type == "transcript_delta" || type == "sessions_delta" ? "streamSeq" : "seq";
    for (const std::uint64_t number : {std::uint64_t{0}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()}) {
      auto numbered = message;
      numbered[slot] = number;
      EXPECT_EQ(relay::HubFrame(text, number).text(), base::json::dump(numbered));
    }
    EXPECT_EQ(relay::HubFrame(text).text(), base::json::dump(message));
  }
  for (const nlohmann::json& other : {nlohmann::json("not an object"), nlohmann::json::array({1, 2}), nlohmann::json()}) {
    const auto text = std::make_shared<const relay::HubText>(other);
    EXPECT_EQ(relay::HubFrame(text, 5).text(), base::json::dump(other));
  }
}

// A connection is told once when its queue gains messages; it is told again only after it took them.
TEST_F(Hub, OnlyAQueueThatWasEmptyWakesItsConnection) {
  const auto a = attach("new");
  EXPECT_EQ(broadcast(event(1), std::nullopt), std::vector<HubNumbering::ClientId>{a.client});
  EXPECT_TRUE(broadcast(event(2), std::nullopt).empty());
  EXPECT_TRUE(send_to(a.client, event(3), std::nullopt).empty());
  EXPECT_EQ(seqs(take(a)), range(1, 3));
  EXPECT_EQ(send_to(a.client, event(4), std::nullopt), std::vector<HubNumbering::ClientId>{a.client});
}

// A take that changes nothing but the client's own queue is what the hub's writers make side by
// side; a crowded queue, a connection taken over and a client gone are left to a take made alone.
TEST_F(Hub, OnlyAnAttachedQueueThatIsNotCrowdedIsTakenQuietly) {
  const auto kept = attach("new");
  const auto crowded = attach(std::nullopt);
  const auto older = attach("new");
  const auto newer = attach(*older.resume_id, 0);
  const auto gone = attach(std::nullopt);
  hub.detach(gone.client, gone.connection, kStart);
  broadcast(event(1), std::nullopt);
  for (std::size_t n = 1; n < HubNumbering::kCrowdedLength; ++n) send_to(crowded.client, event(0), std::nullopt);

  EXPECT_TRUE(hub.quietly_taken(kept.client, kept.connection));
  EXPECT_FALSE(hub.quietly_taken(crowded.client, crowded.connection));
  EXPECT_FALSE(hub.quietly_taken(older.client, older.connection));
  EXPECT_TRUE(hub.quietly_taken(newer.client, newer.connection));
  EXPECT_FALSE(hub.quietly_taken(gone.client, gone.connection));
  EXPECT_FALSE(hub.quietly_taken(gone.client + 100, 1));

  EXPECT_EQ(take(crowded).size(), HubNumbering::kCrowdedLength);
  EXPECT_TRUE(hub.quietly_taken(crowded.client, crowded.connection));
}

// Each queue is crowded from the message that made it so until it is taken: only the ones crowded
// since the given time or earlier are dropped, longest first, and a later one is left as it is.
TEST_F(Hub, CrowdedQueuesAreDroppedByWhenEachBecameCrowded) {
  const auto first = attach("new");
  const auto second = attach(std::nullopt);
  const auto third = attach(std::nullopt);
  const auto crowd = [&](const HubNumbering::Attachment& client, Instant now) {
    for (std::size_t n = 1; n < HubNumbering::kCrowdedLength; ++n) send_to(client.client, event(0), std::nullopt, kStart);
    send_to(client.client, event(1), std::nullopt, now);  // the message that makes it crowded
  };
  EXPECT_FALSE(hub.crowded_first().has_value());
  crowd(second, kStart + 2s);
  crowd(first, kStart + 1s);
  crowd(third, kStart + 3s);
  send_to(first.client, event(2), std::nullopt, kStart + 5s);  // still crowded since 1 s
  EXPECT_EQ(hub.crowded(), 3u);
  EXPECT_EQ(hub.crowded_first(), kStart + 1s);

  EXPECT_EQ(take(third).size(), HubNumbering::kCrowdedLength);  // taken: no longer crowded
  EXPECT_EQ(hub.crowded_first(), kStart + 1s);
  EXPECT_TRUE(hub.drop_crowded(kStart + 999ms).empty());
  EXPECT_EQ(hub.drop_crowded(kStart + 2s), (std::vector<HubNumbering::ClientId>{first.client, second.client}));
  EXPECT_EQ(hub.crowded(), 0u);
  EXPECT_FALSE(hub.crowded_first().has_value());
  EXPECT_FALSE(hub.holds(first.client));
  EXPECT_FALSE(attach(*first.resume_id, 0).resumed);  // dropped as a full queue would be
  EXPECT_TRUE(hub.holds(third.client));

  crowd(third, kStart + 6s);  // crowded again: counted from the new time
  EXPECT_EQ(hub.crowded_first(), kStart + 6s);
  hub.detach(third.client, third.connection, kStart + 7s);
  EXPECT_EQ(hub.crowded(), 0u);
}

namespace {

// Clients in two shares: odd ids in one, even in the other.
struct HubShares : ::testing::Test {
  HubNumbering hub{counting_random(), {}, 2};

  HubNumbering::Attachment attach(std::optional<std::string_view> resume) {
    auto attachment = hub.attach(resume, 0, kStart);
    EXPECT_TRUE(attachment.has_value());
    return attachment.value_or(HubNumbering::Attachment{});
  }
  std::vector<HubNumbering::ClientId> deliver(std::size_t share, const nlohmann::json& message,
                                              std::optional<std::string_view> topic, HubNumbering::ClientId newest,
                                              Instant now = kStart) {
    std::vector<HubNumbering::ClientId> woken;
    hub.broadcast_share(share, text(message), topic, now, newest, woken);
    return woken;
  }
  std::size_t taken(const HubNumbering::Attachment& a) { return hub.take(a.client, a.connection).messages.size(); }
};

}  // namespace

// A broadcast given to the shares before a client came never reaches it, however late its share's
// delivery runs; each share's delivery reaches its own clients alone.
TEST_F(HubShares, ADeliveryReachesTheShareAsItStoodWhenTheBroadcastWasGiven) {
  const auto one = attach("new");
  const auto two = attach(std::nullopt);
  const auto three = attach("new");
  const auto given_at = hub.newest();
  const auto four = attach(std::nullopt);

  EXPECT_EQ(deliver(1, event(1), std::nullopt, given_at), (std::vector<HubNumbering::ClientId>{one.client, three.client}));
  EXPECT_EQ(deliver(0, event(1), std::nullopt, given_at), std::vector<HubNumbering::ClientId>{two.client});
  EXPECT_EQ(taken(one), 1u);
  EXPECT_EQ(taken(two), 1u);
  EXPECT_EQ(taken(three), 1u);
  EXPECT_EQ(taken(four), 0u);
  EXPECT_EQ(hub.size(), 4u);
}

// A queue that overflows in a share's delivery stands dropped from that message on, and the walk
// goes on to the other followers; the next call made alone forgets the client for good.
TEST_F(HubShares, AClientThatOverflowsInAShareDeliveryStandsDroppedUntilItIsForgotten) {
  const auto full = attach("new");
  const auto other = attach("new");
  const auto next = attach("new");
  for (const auto& client : {full, next}) hub.set_subscriptions(client.client, std::set<std::string>{"chat"});
  for (std::size_t n = 0; n < HubNumbering::kQueueCapacity; ++n) {
    deliver(1, event(static_cast<int>(n)), "chat", hub.newest());
    taken(next);
  }
  EXPECT_EQ(deliver(1, event(0), "chat", hub.newest()), (std::vector<HubNumbering::ClientId>{full.client, next.client}));
  EXPECT_FALSE(hub.holds(full.client));
  EXPECT_FALSE(hub.quietly_taken(full.client, full.connection));
  EXPECT_EQ(hub.standing(full.client, full.connection), HubNumbering::Standing::dropped);
  EXPECT_EQ(hub.crowded(), 0u);
  EXPECT_EQ(taken(next), 1u);
  EXPECT_EQ(deliver(1, event(0), "chat", hub.newest()), std::vector<HubNumbering::ClientId>{next.client});
  EXPECT_TRUE(hub.holds(other.client));

  EXPECT_FALSE(hub.attach(*full.resume_id, 0, kStart)->resumed);
  EXPECT_EQ(hub.size(), 3u);  // the new client in its place
}

// The crowded queues of both shares are dropped as one list would give them: longest crowded first.
TEST_F(HubShares, CrowdedQueuesOfEveryShareAreDroppedLongestFirst) {
  const auto odd = attach(std::nullopt);
  const auto even = attach(std::nullopt);
  for (std::size_t n = 1; n < HubNumbering::kCrowdedLength; ++n) hub.broadcast(text(event(0)), std::nullopt, kStart);
  deliver(0, event(1), std::nullopt, hub.newest(), kStart + 1s);
  deliver(1, event(1), std::nullopt, hub.newest(), kStart + 2s);
  EXPECT_EQ(hub.crowded(), 2u);
  EXPECT_EQ(hub.crowded_first(), kStart + 1s);
  EXPECT_EQ(hub.drop_crowded(kStart + 2s), (std::vector<HubNumbering::ClientId>{even.client, odd.client}));
  EXPECT_EQ(hub.size(), 0u);
}
