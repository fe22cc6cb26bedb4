#include "store/boat.hpp"

#include <gtest/gtest.h>

#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace store {
namespace {

using test_support::mode_of;
using test_support::read_text;
using test_support::write_text;

class BoatFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir / "support" / "boat.json"; }
  test_support::TempDir dir;
};

TEST_F(BoatFile, TheFirstBindCreatesTheFile) {
  auto store = BoatStore::open(path());
  EXPECT_EQ(store->binding("chat"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path()));

  ASSERT_TRUE(store->bind("chat", {"sb-1", "/home/user/app"}));

  EXPECT_EQ(read_text(path()),
            "{\n  \"bindings\": {\n    \"chat\": {\n      \"sandboxId\": \"sb-1\",\n      \"remoteCwd\": \"/home/user/app\"\n    }\n  }\n}");
  EXPECT_EQ(mode_of(path()), 0600);
  EXPECT_EQ(mode_of(path().parent_path()), 0700);
  EXPECT_EQ(BoatStore::open(path())->binding("chat"), (BoatBinding{"sb-1", "/home/user/app"}));
}

TEST_F(BoatFile, FindsTheChatsOfASandbox) {
  auto store = BoatStore::open(path());
  ASSERT_TRUE(store->bind("b", {"sb-1", "/x"}));
  ASSERT_TRUE(store->bind("a", {"sb-1", "/y"}));
  ASSERT_TRUE(store->bind("c", {"sb-2", "/z"}));
  EXPECT_EQ(store->chats_for("sb-1"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(store->chats_for("SB-1").empty());

  ASSERT_TRUE(store->bind("a", {"sb-2", "/y"}));
  EXPECT_EQ(store->chats_for("sb-1"), std::vector<std::string>{"b"});
  EXPECT_EQ(store->chats_for("sb-2"), (std::vector<std::string>{"a", "c"}));
}

TEST_F(BoatFile, UnbindingAnUnboundChatStillWritesTheFile) {
  auto store = BoatStore::open(path());
  ASSERT_TRUE(store->unbind("never"));
  EXPECT_EQ(read_text(path()), "{\n  \"bindings\": {}\n}");
  ASSERT_TRUE(store->bind("a", {"s", "/r"}));
  ASSERT_TRUE(store->unbind("a"));
  EXPECT_EQ(store->binding("a"), std::nullopt);
  EXPECT_EQ(read_text(path()), "{\n  \"bindings\": {}\n}");
}

// Bindings that could not be read are not in memory; the file that held them is kept for the user.
TEST_F(BoatFile, ADamagedFileIsKeptAsideAtTheFirstChange) {
  const std::string cases[] = {"not json", R"({"bindings": {"a": {"sandboxId": "s"}}})"};
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged);
    test_support::TempDir fresh;
    write_text(fresh / "boat.json", damaged);
    auto store = BoatStore::open(fresh / "boat.json");
    EXPECT_EQ(store->binding("a"), std::nullopt);
    EXPECT_EQ(read_text(fresh / "boat.json"), damaged);  // opening writes nothing

    ASSERT_TRUE(store->bind("b", {"s2", "/r"}));
    ASSERT_TRUE(store->bind("c", {"s3", "/r"}));

    const auto names = test_support::names_in(fresh.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("boat.json.damaged-")) << names[1];
    EXPECT_EQ(read_text(fresh / names[1]), damaged);
    EXPECT_EQ(BoatStore::open(fresh / "boat.json")->chats_for("s2"), std::vector<std::string>{"b"});
  }
}

// One bad binding costs only itself: the good ones are written back with the next change, and the
// damaged file is kept as it was.
TEST_F(BoatFile, KeepsTheGoodBindingsOfAFileWithOneBadEntry) {
  const std::string damaged =
      R"({"bindings":{"a":{"sandboxId":"sb-a","remoteCwd":"/a"},"b":{"sandboxId":"sb-b"}}})";
  write_text(path(), damaged);
  auto store = BoatStore::open(path());
  EXPECT_EQ(store->binding("a"), (BoatBinding{"sb-a", "/a"}));
  EXPECT_EQ(store->binding("b"), std::nullopt);
  EXPECT_EQ(read_text(path()), damaged);

  ASSERT_TRUE(store->bind("c", {"sb-c", "/c"}));

  const auto back = boat::read_bindings(read_text(path()));
  ASSERT_TRUE(back.intact());
  EXPECT_EQ(back.bindings, (std::map<std::string, BoatBinding>{{"a", {"sb-a", "/a"}}, {"c", {"sb-c", "/c"}}}));
  const auto names = test_support::names_in(path().parent_path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("boat.json.damaged-")) << names[1];
  EXPECT_EQ(read_text(path().parent_path() / names[1]), damaged);
}

TEST_F(BoatFile, AFailedWriteChangesNothing) {
  auto store = BoatStore::open(path());
  ASSERT_TRUE(store->bind("a", {"s", "/r"}));
  std::filesystem::remove(path());
  write_text(path() / "blocker", "");

  auto bound = store->bind("a", {"other", "/r"});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message().rfind("write boat bindings " + path().string() + ": ", 0), 0u);
  EXPECT_EQ(store->binding("a"), (BoatBinding{"s", "/r"}));
  EXPECT_FALSE(store->unbind("a"));
  EXPECT_EQ(store->binding("a"), (BoatBinding{"s", "/r"}));
}

}  // namespace
}  // namespace store
