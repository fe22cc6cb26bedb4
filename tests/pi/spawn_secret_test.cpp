#include "pi/agentd/spawn_secret.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/base/broken_entropy.hpp"

namespace pi::agentd {
namespace {

using namespace std::chrono_literals;

// Every caller at once gets the one secret that was persisted, and it is persisted once: a daemon
// launched with a secret that was not kept could never be proven to again.
TEST(SpawnSecret, CallersAtOnceGetTheOnePersistedSecret) {
  constexpr int kCallers = 16;
  std::mutex persisted_mutex;
  std::vector<std::string> persisted;
  const SpawnSecret shared(std::nullopt, [&](const std::string& secret) -> std::optional<std::string> {
    // A store that takes a moment, as the secret store does, leaves room for a second caller to slip in.
    std::this_thread::sleep_for(5ms);
    std::lock_guard lock(persisted_mutex);
    persisted.push_back(secret);
    return std::nullopt;
  });

  std::latch start(kCallers);
  std::vector<std::string> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      const SpawnSecret copy = shared;  // copies share the slot
      start.arrive_and_wait();
      got[i] = copy.get_or_create().value_or("failed");
    });
  }
  for (auto& caller : callers) caller.join();

  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].size(), 64u);
  EXPECT_EQ(persisted[0].find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const auto& secret : got) EXPECT_EQ(secret, persisted[0]);
  EXPECT_EQ(shared.current(), persisted[0]);
}

TEST(SpawnSecret, AHeldSecretIsKeptAndAFailedPersistStillGivesOne) {
  EXPECT_EQ(SpawnSecret(std::string(64, 'b')).get_or_create(), std::string(64, 'b'));
  const SpawnSecret unkept(std::nullopt, [](const std::string&) { return std::optional<std::string>("refused"); });
  const auto made = unkept.get_or_create();
  ASSERT_TRUE(made);
  EXPECT_EQ(unkept.get_or_create(), made);
}

TEST(SpawnSecretDeathTest, NoEntropyIsAnErrorNotAnException) {
  EXPECT_EXIT(
      {
        test_support::break_entropy();
        const auto made = SpawnSecret().get_or_create();
        if (made) std::exit(1);
        std::fprintf(stderr, "%s\n", made.error().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "no entropy for the agentd spawn secret: Input/output error \\(os error 5\\)");
}

}  // namespace
}  // namespace pi::agentd
