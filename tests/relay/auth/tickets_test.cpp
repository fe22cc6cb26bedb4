/*
 * Checks a store of short-lived tickets and longer-lived cookies, and the text form of a time.
 * Issuing, redeeming and looking up take the current time as an argument, so the tests step around
 * a fixed start instead of waiting. A ticket gives its owner back once, for the route it was
 * issued for, while a cookie can be looked up again and again until its lifetime ends.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "relay/auth/tickets.hpp"

namespace relay::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Month, day, hour, minute and second are 1 to 5, so a swapped field shows in the expected texts.
const Clock::time_point kIssued = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s;

TEST(TicketStoreTest, TicketIsUsableOnceForItsRouteWithinThirtySeconds) {
  TicketStore store;
  const auto issued = store.issue_for_owner("hud", "device-1", kIssued);
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->ticket.size(), 32u);
  EXPECT_EQ(issued->ticket.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(issued->route, "hud");
  EXPECT_EQ(issued->expires_at, "2026-01-02T03:04:35Z");

  // Asking for the wrong route does not use the ticket up: the next line still gets the owner from
  // it.
  EXPECT_EQ(store.redeem_for_owner(issued->ticket, "ws", kIssued + 1s), std::nullopt);
  EXPECT_EQ(store.redeem_for_owner(issued->ticket, "hud", kIssued + 29'999ms), "device-1");
  // The same ticket at the same instant, so this refusal comes from the earlier redemption and not
  // from age.
  EXPECT_EQ(store.redeem_for_owner(issued->ticket, "hud", kIssued + 29'999ms), std::nullopt);
}

TEST(TicketStoreTest, TicketExpiresAtThirtySecondsAndOthersStayIndependent) {
  TicketStore store;
  const auto first = store.issue_for_owner("ws", "local", kIssued);
  const auto second = store.issue_for_owner("ws", "local", kIssued);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ticket, second->ticket);
  EXPECT_EQ(store.redeem_for_owner(first->ticket, "ws", kIssued), "local");
  // The second ticket was never redeemed, so only its age refuses it: the limit is exclusive, and
  // exactly 30 s is already too late.
  EXPECT_EQ(store.redeem_for_owner(second->ticket, "ws", kIssued + 30s), std::nullopt);
  EXPECT_EQ(store.redeem_for_owner("", "ws", kIssued), std::nullopt);
}

// Looks a cookie up with any owner taken as active. Both the holder and the owner inside it may be
// absent, and either way the result is nullopt.
std::optional<std::string> owner_of(TicketStore& store, std::string_view value, Clock::time_point now) {
  const auto holder = store.cookie_owner(value, now, [](const std::string&) { return true; });
  return holder ? holder->owner : std::nullopt;
}

TEST(TicketStoreTest, CookieOfAnInactiveOwnerIsUnknown) {
  TicketStore store;
  const auto value = store.issue_cookie_for("revoked", kIssued);
  ASSERT_TRUE(value.has_value());
  // The store still holds this cookie and it has not expired. The callback, asked at lookup, is
  // what turns it away.
  EXPECT_FALSE(store.cookie_owner(*value, kIssued, [](const std::string& owner) { return owner != "revoked"; }));
}

TEST(TicketStoreTest, CookieLastsThirtyDaysWithoutBeingExtendedByUse) {
  TicketStore store;
  const auto value = store.issue_cookie_for("device-2", kIssued);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 64u);
  EXPECT_EQ(owner_of(store, *value, kIssued + 1s), "device-2");
  // The end stays at the issue time plus the lifetime, whatever lookups came before. One
  // nanosecond earlier still works, and the end itself does not.
  EXPECT_EQ(owner_of(store, *value, kIssued + kCookieLifetime - 1ns), "device-2");
  EXPECT_EQ(owner_of(store, *value, kIssued + kCookieLifetime), std::nullopt);
  EXPECT_EQ(owner_of(store, "unknown", kIssued), std::nullopt);
}

TEST(TicketStoreTest, AnOwnerKeepsItsNewestCookiesUpToItsBound) {
  // With two cookies allowed per owner, the third one for device-1 drops its first.
  TicketStore store({.per_owner = 2});
  const auto first = store.issue_cookie_for("device-1", kIssued);
  const auto other = store.issue_cookie_for("device-2", kIssued);
  const auto second = store.issue_cookie_for("device-1", kIssued + 1s);
  const auto third = store.issue_cookie_for("device-1", kIssued + 2s);
  ASSERT_TRUE(first && other && second && third);
  EXPECT_EQ(owner_of(store, *first, kIssued + 2s), std::nullopt) << "the oldest makes room";
  EXPECT_EQ(owner_of(store, *second, kIssued + 2s), "device-1");
  EXPECT_EQ(owner_of(store, *third, kIssued + 2s), "device-1");
  EXPECT_EQ(owner_of(store, *other, kIssued + 2s), "device-2") << "another owner's cookies are its own";

  // An expired cookie no longer counts: the live one beside the new one stays.
  const auto later = kIssued + kCookieLifetime + 1500ms;
  // By now second, issued at 1 s, ended half a second ago, and third, issued at 2 s, has half a
  // second left. If second still counted, the bound of two would push third out.
  const auto fourth = store.issue_cookie_for("device-1", later);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(owner_of(store, *third, later), "device-1");
  EXPECT_EQ(owner_of(store, *fourth, later), "device-1");
}

TEST(TicketStoreTest, ClearEndsEveryTicketAndCookie) {
  TicketStore store;
  const auto ticket = store.issue_for_owner("ws", "local", kIssued);
  const auto cookie = store.issue_cookie_for("local", kIssued);
  ASSERT_TRUE(ticket && cookie);
  store.clear();
  EXPECT_EQ(store.redeem_for_owner(ticket->ticket, "ws", kIssued), std::nullopt);
  EXPECT_EQ(owner_of(store, *cookie, kIssued), std::nullopt);
}

TEST(TicketStoreTest, ConcurrentRedeemsGiveTheOwnerToOne) {
  TicketStore store;
  // A single round could pass by lucky timing, so the race is run fifty times, each with a new
  // ticket.
  for (int round = 0; round < 50; ++round) {
    const auto ticket = store.issue_for_owner("ws", "local", kIssued);
    ASSERT_TRUE(ticket.has_value());
    std::atomic<int> winners = 0;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        if (store.redeem_for_owner(ticket->ticket, "ws", kIssued)) ++winners;
      });
    }
    // Destroying a jthread joins it, so the count is final before it is read.
    threads.clear();
    EXPECT_EQ(winners, 1);
  }
}

// The fraction has nine digits less its trailing zeros: 10 ns is 000000010 and is written as
// .00000001, and a zero fraction drops the point as well. RFC 3339 has four digits for the year,
// so times before year 0 or after 9999 give an empty text.
TEST(Rfc3339NanosTest, WritesTheFractionWithoutTrailingZerosAndOnlyYearsUpTo9999) {
  const auto second = std::chrono::floor<std::chrono::seconds>(kIssued);
  struct Case {
    std::chrono::sys_seconds seconds;
    std::chrono::nanoseconds fraction;
    std::string text;
  };
  const Case cases[] = {
      {second, 0ns, "2026-01-02T03:04:05Z"},
      {second, 500'000'000ns, "2026-01-02T03:04:05.5Z"},
      {second, 123'456'789ns, "2026-01-02T03:04:05.123456789Z"},
      {second, 10ns, "2026-01-02T03:04:05.00000001Z"},
      {std::chrono::sys_days{std::chrono::year{0} / 1 / 1}, 0ns, "0000-01-01T00:00:00Z"},
      {std::chrono::sys_days{std::chrono::year{9999} / 12 / 31} + 86'399s, 0ns, "9999-12-31T23:59:59Z"},
      {std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}, 0ns, ""},
      {std::chrono::sys_days{std::chrono::year{0} / 1 / 1} - 1s, 0ns, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_nanos(c.seconds, c.fraction), c.text) << c.text;
  // The overload for a whole time point splits off the fraction itself.
  EXPECT_EQ(rfc3339_nanos(kIssued + 5ms), "2026-01-02T03:04:05.005Z");
}

}  // namespace
}  // namespace relay::auth
