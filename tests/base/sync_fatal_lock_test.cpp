/*
 * Checks that the aborting lock helpers hand out guards while a lock is healthy, and end the
 * process with the lock's name on standard error once an exclusive holder has left by an
 * exception. Each death test poisons its lock first and only then takes it inside a death
 * statement.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/sync/fatal_lock.hpp"

namespace {

using base::sync::PoisonableMutex;

TEST(FatalLock, TakesAHealthyLock) {
  PoisonableMutex lock("documents");
  { const auto held = base::sync::lock_or_abort(lock); }
  { const auto held = base::sync::lock_or_abort(lock); }
  EXPECT_FALSE(lock.poisoned());
}

TEST(FatalLockDeathTest, ALockLeftPoisonedEndsTheProcessWithItsName) {
  // The threadsafe style starts the child by running this test again from the top, so the child
  // poisons its own lock before it reaches the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PoisonableMutex lock("search");
  try {
    const auto held = base::sync::lock_or_abort(lock);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(base::sync::lock_or_abort(lock), "fatal error: search");
}

}  // namespace

namespace {

TEST(FatalLockDeathTest, AReadWriteLockLeftPoisonedEndsTheProcessForReadersAndWriters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::sync::PoisonableSharedMutex lock("capabilities");
  { const auto read = base::sync::read_or_abort(lock); }
  try {
    const auto held = base::sync::write_or_abort(lock);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // Each death statement ends only its own child, so the parent survives the reader's abort and
  // can still try the writer.
  EXPECT_DEATH(base::sync::read_or_abort(lock), "fatal error: capabilities");
  EXPECT_DEATH(base::sync::write_or_abort(lock), "fatal error: capabilities");
}

}  // namespace
