#include "store/atomic.hpp"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using test_support::mode_of;
using test_support::names_in;
using test_support::read_text;
using test_support::write_text;

TEST(AtomicWrite, CreatesMissingFoldersOwnerOnlyAndLeavesNoTemporary) {
  test_support::TempDir dir;
  const auto target = dir / "a" / "b" / "boat.json";

  ASSERT_TRUE(atomic::write_atomic(target, "{}", ".boat-", ".json", "write boat bindings"));

  EXPECT_EQ(read_text(target), "{}");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(mode_of(dir / "a"), 0700);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700);
  EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"boat.json"});
}

// Modes are given at creation, so even a process without a umask never makes a wider file or folder.
TEST(AtomicWrite, CreatesOwnerOnlyWithoutAUmask) {
  test_support::TempDir dir;
  const mode_t old_mask = ::umask(0);
  auto atomic_written = atomic::write_atomic(dir / "new" / "a.json", "{}", ".a-", ".json", "write a");
  auto in_place_written = atomic::write_in_place(dir / "new" / "b.json", "{}", "write b");
  ::umask(old_mask);
  ASSERT_TRUE(atomic_written);
  ASSERT_TRUE(in_place_written);
  EXPECT_EQ(mode_of(dir / "new"), 0700);
  EXPECT_EQ(mode_of(dir / "new" / "a.json"), 0600);
  EXPECT_EQ(mode_of(dir / "new" / "b.json"), 0600);
}

TEST(AtomicWrite, ReplacesContentAndNarrowsTheMode) {
  struct Case {
    const char* name;
    std::function<std::expected<void, StoreError>(const std::filesystem::path&, std::string_view)> write;
  };
  const Case cases[] = {
      {"write_atomic", [](const auto& path, auto content) {
         return atomic::write_atomic(path, content, "group-", ".json", "write machine group");
       }},
      {"write_in_place", [](const auto& path, auto content) {
         return atomic::write_in_place(path, content, "write config");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const auto target = dir / "file.json";
    write_text(target, "old content that is longer", 0644);

    ASSERT_TRUE(c.write(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0600);

    ASSERT_TRUE(c.write(target, ""));
    EXPECT_EQ(read_text(target), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.json"});
  }
}

TEST(AtomicWrite, SecuresAWideFolderAndLeavesPrivateOnesAlone) {
  struct Case {
    int before;
    int after;
  };
  const Case cases[] = {{0755, 0700}, {0770, 0700}, {0701, 0700}, {0700, 0700}, {0500, 0500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    test_support::TempDir dir;
    const auto folder = dir / "support";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), mode_t(c.before));

    ASSERT_TRUE(atomic::ensure_directory(folder));
    EXPECT_EQ(mode_of(folder), c.after);
  }
}

TEST(AtomicWrite, ReportsFolderFailuresWithTheirAction) {
  test_support::TempDir dir;
  write_text(dir / "plain", "not a folder");
  const auto below_file = dir / "plain" / "sub";

  auto made = atomic::ensure_directory(below_file);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "create directory " + below_file.string() + ": " + base::os_error_text(ENOTDIR));

  auto written = atomic::write_atomic(below_file / "x.json", "{}", ".x-", ".json", "write x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "create directory " + below_file.string() + ": " + base::os_error_text(ENOTDIR));

  auto in_place = atomic::write_in_place(dir / "missing" / "devices.json", "[]", "write devices");
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().message(),
            "write devices " + (dir / "missing" / "devices.json").string() + ": " + base::os_error_text(ENOENT));
  EXPECT_TRUE(in_place.error().is_not_found());
}

TEST(AtomicWrite, GivesUpWhenEveryTemporaryNameIsTaken) {
  test_support::TempDir dir;
  const auto target = dir / "boat.json";
  write_text(target, "previous");
  write_text(dir / ".boat-00000000000000aa.json", "someone else's");
  int draws = 0;
  const atomic::NameSource same_name = [&]() -> std::expected<std::string, std::error_code> {
    ++draws;
    return "00000000000000aa";
  };

  auto written = atomic::write_atomic(target, "new", ".boat-", ".json", "write boat bindings", same_name);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write boat bindings " + dir.path().string() + ": no free temporary file name");
  EXPECT_EQ(draws, 32);
  EXPECT_EQ(read_text(target), "previous");
  EXPECT_EQ(read_text(dir / ".boat-00000000000000aa.json"), "someone else's");
}

TEST(AtomicWrite, FailedRenameRemovesTheTemporaryAndKeepsTheTarget) {
  test_support::TempDir dir;
  const auto target = dir / "chat-state.json";
  write_text(target / "inside", "kept");

  auto written = atomic::write_atomic(target, "{}", ".chat-state-", ".json", "write chat state");

  ASSERT_FALSE(written);
  const std::string message = written.error().message();
  EXPECT_EQ(message.rfind("write chat state " + target.string() + ": ", 0), 0u) << message;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"chat-state.json"});
  EXPECT_EQ(read_text(target / "inside"), "kept");
}

// A writer killed at any moment leaves the old or the new content, never a part or nothing.
TEST(AtomicWrite, SurvivesAWriterKilledAtRandomMoments) {
  test_support::TempDir dir;
  const auto target = dir / "group.json";
  const std::string first(256 * 1024, 'a');
  const std::string second(300 * 1024, 'b');
  ASSERT_TRUE(atomic::write_atomic(target, first, "group-", ".json", "write machine group"));

  // The kill moments come from a seed, shown with any failure; PELORIN_TEST_SEED replays one.
  const char* given_seed = std::getenv("PELORIN_TEST_SEED");
  const std::uint32_t seed = given_seed ? std::uint32_t(std::stoul(given_seed)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_TEST_SEED=" + std::to_string(seed) + " replays it)");
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)atomic::write_atomic(target, i % 2 ? first : second, "group-", ".json", "write");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string content = read_text(target);
    ASSERT_TRUE(content == first || content == second) << "round " << round << ": " << content.size() << " bytes";
    EXPECT_EQ(mode_of(target), 0600);
  }
}

}  // namespace
}  // namespace store
