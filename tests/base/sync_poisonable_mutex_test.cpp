/*
 * Pins down when a mutex becomes poisoned: only when an exception that started during the hold
 * carries the guard out of scope. Once poisoned, lock() returns an error with the lock's name
 * instead of a guard, both to later callers and to a thread that was already waiting.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/sync/poisonable_mutex.hpp"

namespace {

using base::sync::PoisonableMutex;

// Poisons the lock by letting the exception destroy the guard before the handler outside its scope
// runs. A failed ASSERT here would return from this helper only, not from the calling test.
void fail_inside(PoisonableMutex& lock) {
  try {
    auto held = lock.lock();
    ASSERT_TRUE(held.has_value());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonableMutex, AHolderLeavingNormallyOrAfterCatchingItsOwnFailureLeavesItUsable) {
  PoisonableMutex lock("documents");
  { auto held = lock.lock(); ASSERT_TRUE(held.has_value()); }
  {
    auto held = lock.lock();
    ASSERT_TRUE(held.has_value());
    try {
      throw std::runtime_error("handled inside");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.lock().has_value());
}

TEST(PoisonableMutex, AHolderLeavingByAnExceptionPoisonsItForGood) {
  PoisonableMutex lock("code store");
  fail_inside(lock);
  EXPECT_TRUE(lock.poisoned());
  // The second attempt shows that a refusal does not clear the poison.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = lock.lock();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "poisoned lock: another task failed inside");
    EXPECT_EQ(refused.error().lock_name, "code store");
  }
}

// A guard taken while another exception is already unwinding (inside a destructor) is no failure of its own.
TEST(PoisonableMutex, ALockTakenDuringUnwindingIsPoisonedOnlyByANewFailure) {
  PoisonableMutex lock("search");
  struct TakesLockWhenDropped {
    PoisonableMutex& lock;
    // Both the taking and the release happen while the outer exception is unwinding. A guard that
    // merely asked whether an exception was in flight would poison the lock here; the number in
    // flight has to rise during the hold.
    ~TakesLockWhenDropped() { auto held = lock.lock(); }
  };
  try {
    TakesLockWhenDropped taker{lock};
    throw std::runtime_error("outer failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
}

TEST(PoisonableMutex, AWaiterBlockedBehindAFailingHolderIsRefused) {
  PoisonableMutex lock("relay");
  std::atomic<bool> holding{false};
  std::atomic<bool> waiter_refused{false};
  // Declared outside the try block so that it outlives the unwinding and can be joined; destroying
  // a joinable thread would terminate the process.
  std::thread waiter;
  try {
    auto held = lock.lock();
    ASSERT_TRUE(held.has_value());
    waiter = std::thread([&] {
      // Blocks until the flag is true, so the waiter asks for the lock only after the main thread
      // holds it. Whether it arrives before or after the throw, it must be refused.
      holding.wait(false);
      waiter_refused = !lock.lock().has_value();
    });
    holding = true;
    holding.notify_one();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  waiter.join();
  EXPECT_TRUE(waiter_refused);
}

}  // namespace
