/*
 * Checks the reader-writer variant, where only a failing writer poisons the lock. A reader's
 * exception leaves both kinds of access open, while a writer's closes both.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/sync/poisonable_shared_mutex.hpp"

namespace {

using base::sync::PoisonableSharedMutex;

TEST(PoisonableSharedMutex, ReadersShareItAndAFailingReaderLeavesItUsable) {
  PoisonableSharedMutex lock("capabilities");
  {
    auto first = lock.read();
    // Taken while the first read guard is still alive; an exclusive lock would not let both be
    // held at once.
    auto second = lock.read();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
  }
  try {
    auto read = lock.read();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.write().has_value());
}

TEST(PoisonableSharedMutex, AFailingWriterPoisonsBothKindsOfAccess) {
  PoisonableSharedMutex lock("relay token");
  try {
    auto write = lock.write();
    ASSERT_TRUE(write.has_value());
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // The refused read result stays alive during the write attempt below, which must also return an
  // error.
  auto read = lock.read();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().lock_name, "relay token");
  EXPECT_EQ(read.error().message(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(lock.write().has_value());
}

}  // namespace
