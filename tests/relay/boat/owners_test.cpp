// Who owns each sandbox VM: boat-owners.json, written only when it changes and never out of step with
// memory.
#include "relay/boat/owners.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "relay/boat/service.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::boat {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct stat status_of(const std::filesystem::path& path) {
  // Zeroed first, so a path that cannot be read shows mode 0 and fails the permission check.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

// Googletest builds a new fixture for each test, so every test starts with its own folder and no
// owners file.
class Owners : public testing::Test {
 protected:
  test_support::TempDir dir;
  std::filesystem::path file() const { return dir / "boat-owners.json"; }
};

TEST_F(Owners, TheFileIsWrittenPrettyAndPrivate) {
  BoatOwners owners(file(), {});
  // Granted in reverse order on purpose: the file lists the chats sorted, not in order of arrival.
  ASSERT_TRUE(owners.grant("bx_b2", "chat-2"));
  ASSERT_TRUE(owners.grant("bx_b2", "chat-1"));
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"bx_b2\": [\n"
            "    \"chat-1\",\n"
            "    \"chat-2\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(status_of(file()).st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
  EXPECT_TRUE(owners.owns("bx_b2", "chat-1"));
  EXPECT_FALSE(owners.owns("bx_b2", "chat-3"));
  EXPECT_FALSE(owners.owns("bx_c3", "chat-1"));
  // A sandbox without owners keeps its entry as an empty list on one line.
  EXPECT_EQ(owners_file_text({{"bx_a1", {}}, {"bx_b2", {"c"}}}), "{\n  \"bx_a1\": [],\n  \"bx_b2\": [\n    \"c\"\n  ]\n}");
  EXPECT_EQ(owners_file_text({}), "{}");
}

TEST_F(Owners, GrantingTwiceWritesOnce) {
  BoatOwners owners(file(), {});
  ASSERT_TRUE(owners.grant("bx_a1", "chat-1"));
  // Replacing the content behind the object's back makes any later write visible. The repeated
  // grant leaves the marker, and the new chat then writes the whole file from memory.
  std::ofstream(file(), std::ios::trunc) << "marker";
  ASSERT_TRUE(owners.grant("bx_a1", "chat-1"));
  EXPECT_EQ(read_text(file()), "marker") << "nothing was written";
  ASSERT_TRUE(owners.grant("bx_a1", "chat-2"));
  EXPECT_EQ(read_text(file()), "{\n  \"bx_a1\": [\n    \"chat-1\",\n    \"chat-2\"\n  ]\n}");
}

TEST_F(Owners, AFailedWriteGrantsNothing) {
  // A regular file in the place of a folder makes the write fail with ENOTDIR, error 20, whatever
  // rights the test runs with.
  std::ofstream(dir / "not-a-folder") << "x";
  BoatOwners owners(dir / "not-a-folder/boat-owners.json", {});
  const auto granted = owners.grant("bx_a1", "chat-1");
  ASSERT_FALSE(granted);
  EXPECT_EQ(granted.error().kind, BoatError::Kind::store);
  EXPECT_NE(granted.error().message.find("Not a directory (os error 20)"), std::string::npos) << granted.error().message;
  EXPECT_FALSE(owners.owns("bx_a1", "chat-1"));
}

TEST_F(Owners, LoadsOnlyAWholeFile) {
  struct Case {
    std::string text;
    OwnerMap owners;
  };
  // A repeated sandbox keeps its last list. One wrong entry, such as a string for a list or a
  // number among chats, discards the valid entries too, and so does nesting that is too deep.
  const Case cases[] = {
      {R"({"bx_a1":["c1","c2"],"bx_b2":[]})", {{"bx_a1", {"c1", "c2"}}, {"bx_b2", {}}}},
      {R"({"bx_a1":["c1"],"bx_a1":["c2"]})", {{"bx_a1", {"c2"}}}},
      {R"({"bx_a1":["c1"],"bx_b2":"c2"})", {}},
      {R"({"bx_a1":["c1",2]})", {}},
      {R"(["bx_a1"])", {}},
      {"{", {}},
      {"", {}},
      {R"({"bx_a1":["c1"],"bx_b2":)" + test_support::nested_arrays() + "}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::ofstream(file(), std::ios::trunc) << c.text;
    EXPECT_EQ(BoatOwners::load(file()), c.owners);
  }
  EXPECT_EQ(BoatOwners::load(dir / "missing.json"), OwnerMap{});
}

TEST_F(Owners, TheServiceReadsThemBesideTheBindings) {
  // Both files must exist before create. "owner" is known only from this one and "bound" only from
  // the binding, so each source is proved by itself.
  std::ofstream(dir / "boat-owners.json") << R"({"bx_a1":["owner"]})";
  std::ofstream(dir / "boat.json") << R"({"bindings":{"bound":{"sandboxId":"bx_a1","remoteCwd":"/srv"}}})";
  const auto service = BoatService::create(dir / "ssh", dir / "boat.json");
  EXPECT_TRUE(service->owned_by("bx_a1", "owner"));
  EXPECT_TRUE(service->owned_by("bx_a1", "bound"));
  EXPECT_FALSE(service->owned_by("bx_b2", "bound"));
  EXPECT_FALSE(service->owned_by("bx_a1", "stranger"));
}

}  // namespace
}  // namespace relay::boat
