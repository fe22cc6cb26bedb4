/*
 * Exercises the wrappers that keep a value behind its lock, so that the value is reached only
 * through a guard. The tests cover contended changes, the initial value, and a holder that fails,
 * after which the next access ends the process.
 */
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/sync/locked.hpp"

namespace {

using base::sync::Locked;
using base::sync::SharedLocked;

TEST(Locked, EveryChangeGoesThroughTheLockSoNoneIsLost) {
  Locked<std::vector<int>> values("values");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&values, t] {
      // The temporary guard lives until the end of the full expression, so the lock is held for
      // the whole push_back.
      for (int i = 0; i < 1000; ++i) values.lock()->push_back(t);
    });
  }
  for (auto& writer : writers) writer.join();
  // Four threads push 1000 values each, so a single lost update would leave fewer than 4000.
  EXPECT_EQ(values.lock()->size(), 4000u);
}

TEST(Locked, StartsWithTheValueGiven) {
  Locked<std::string> text("text", "first");
  EXPECT_EQ(*text.lock(), "first");
  SharedLocked<std::string> shared("shared", "second");
  *shared.write() += "!";
  EXPECT_EQ(*shared.read(), "second!");
}

TEST(LockedDeathTest, AHolderThatFailedLeavesTheValueBehindAFatalLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Locked<std::vector<int>> values("pending values");
  try {
    const auto held = values.lock();
    // The change is made before the throw, so the vector is left altered; the poisoned lock keeps
    // later callers from reading it.
    held->push_back(1);
    throw std::runtime_error("holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(values.lock(), "fatal error: pending values");

  SharedLocked<int> shared("shared count");
  try {
    const auto held = shared.write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(shared.read(), "fatal error: shared count");
}

}  // namespace
