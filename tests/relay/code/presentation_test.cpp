/*
 * Checks the queue of sessions that a desktop is asked to open, using made-up times instead of
 * waiting. `take_open_requests` both empties the queue and records that the desktop is present;
 * `queue_presentation` accepts an id only if such a poll is recent enough. Tests must therefore
 * poll once before they can queue anything.
 */
#include "relay/code/presentation.hpp"

#include <gtest/gtest.h>

namespace relay::code {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ids = std::vector<std::string>;

TEST(PresentationQueue, RefusesEveryRequestBeforeTheFirstPoll) {
  Presentation queue;
  // An hour past the clock's zero, so that even a poll time of zero would lie far outside the
  // window.
  const auto start = Clock::time_point{} + 1h;
  EXPECT_EQ(queue_presentation(queue, "a", start), Queued::desktop_disconnected);
  EXPECT_EQ(take_open_requests(queue, start), Ids{});
}

TEST(PresentationQueue, AcceptsWhileTheLastPollIsWithinThePresenceWindow) {
  struct Case {
    std::chrono::milliseconds since_poll;
    Queued expected;
  };
  // The limit is inclusive: exactly 5s is still accepted, one millisecond more is not.
  const Case cases[] = {
      {0ms, Queued::queued},
      {4s, Queued::queued},
      {5s, Queued::queued},
      {5001ms, Queued::desktop_disconnected},
      {6s, Queued::desktop_disconnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_poll.count());
    Presentation queue;
    const auto poll = Clock::time_point{} + 1h;
    take_open_requests(queue, poll);
    EXPECT_EQ(queue_presentation(queue, "chat", poll + c.since_poll), c.expected);
    // Seven seconds after the last poll the waiting id is still handed out; absence stops new
    // requests but drops none.
    EXPECT_EQ(take_open_requests(queue, poll + 7s),
              c.expected == Queued::queued ? Ids{"chat"} : Ids{});
  }
}

TEST(PresentationQueue, EachPollHandsOutWhatWasQueuedSinceTheLastOneOldestFirst) {
  Presentation queue;
  const auto t = Clock::time_point{} + 1h;
  EXPECT_EQ(take_open_requests(queue, t), Ids{});
  ASSERT_EQ(queue_presentation(queue, "older", t + 1s), Queued::queued);
  ASSERT_EQ(queue_presentation(queue, "newer", t + 2s), Queued::queued);
  EXPECT_EQ(take_open_requests(queue, t + 3s), (Ids{"older", "newer"}));
  EXPECT_EQ(take_open_requests(queue, t + 4s), Ids{});
}

TEST(PresentationQueue, AnEmptyPollStillRenewsThePresence) {
  Presentation queue;
  const auto t = Clock::time_point{} + 1h;
  take_open_requests(queue, t);
  EXPECT_EQ(take_open_requests(queue, t + 4s), Ids{});
  // Eight seconds after the first poll but four after the second, so this passes only if the empty
  // poll counted.
  EXPECT_EQ(queue_presentation(queue, "chat", t + 8s), Queued::queued);
}

TEST(PresentationQueue, ARefusedRequestLeavesTheQueueAsItWas) {
  Presentation queue;
  const auto t = Clock::time_point{} + 1h;
  take_open_requests(queue, t);
  ASSERT_EQ(queue_presentation(queue, "kept", t + 1s), Queued::queued);
  EXPECT_EQ(queue_presentation(queue, "late", t + 6s), Queued::desktop_disconnected);
  EXPECT_EQ(take_open_requests(queue, t + 6s), Ids{"kept"});
}

}  // namespace
}  // namespace relay::code
