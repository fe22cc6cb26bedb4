// The asset table generated from the fixture front end: every file round-trips, lookups are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "app/assets/asset_table.hpp"
#include "app/assets/perfect_hash.hpp"
#include "tests/support/base/files.hpp"

namespace shell_test::fixture {
// The definition lives in another translation unit, so namespace and name here have to match it or
// the test binary does not link.
const app::assets::AssetTable& front_end();
}

namespace {

// Without PELORIN_SOURCE_DIR the path is relative, so the tests then have to run from the root of
// the source tree.
std::filesystem::path fixture_folder() {
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests/support/mac/gui/front_end";
}

TEST(AssetTable, HoldsEveryFileOfTheFolderSortedAndDecodesItToItsBytes) {
  const auto& table = shell_test::fixture::front_end();
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_folder())) {
    // Builds the key the table uses: the relative path with forward slashes behind one leading
    // slash, such as "/nested/deep/file.txt". Folders are skipped because the table has entries
    // for files alone.
    if (entry.is_regular_file()) on_disk.insert("/" + std::filesystem::relative(entry.path(), fixture_folder()).generic_string());
  }
  std::vector<std::string> in_table;
  for (const auto& asset : table.assets()) in_table.emplace_back(asset.path);
  // Order can be checked only on the vector, which keeps the table's own sequence; the sets
  // compared next sort themselves.
  EXPECT_TRUE(std::ranges::is_sorted(in_table));
  EXPECT_EQ(std::set<std::string>(in_table.begin(), in_table.end()), on_disk);

  for (const auto& path : on_disk) {
    SCOPED_TRACE(path);
    const auto* asset = table.find(path);
    ASSERT_NE(asset, nullptr);
    const auto bytes = app::assets::AssetTable::decode(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    // The leading slash has to go: joining a folder with "/index.html" would discard the folder
    // and read from the root of the file system.
    EXPECT_EQ(*bytes, test_support::read_text(fixture_folder() / path.substr(1)));
  }
}

TEST(AssetTable, FindsOnlyTheExactPath) {
  const auto& table = shell_test::fixture::front_end();
  for (const char* path : {"/index.html", "/assets/with space.txt", "/nested/deep/file.txt", "/assets/empty.txt"}) {
    EXPECT_NE(table.find(path), nullptr) << path;
  }
  // Near misses of stored keys: another case, a cut or lengthened name, a folder, a doubled slash,
  // a percent escape. `find` must neither normalise nor decode its argument.
  for (const char* path : {"index.html", "/Index.html", "/index.htm", "/index.html/", "/assets", "/assets/",
                           "/nested/deep", "", "/", "//index.html", "/assets/with%20space.txt"}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
}

TEST(AssetTable, ServesThePathsOfTheFolderWithTheirContentType) {
  const auto& table = shell_test::fixture::front_end();
  // `get` takes the path without the leading slash that `find` requires.
  const auto page = table.get("index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page->bytes, test_support::read_text(fixture_folder() / "index.html"));
  EXPECT_FALSE(table.get("missing.js"));
}

TEST(AssetTable, AnEntryThatDoesNotDecodeIsRefused) {
  const auto& table = shell_test::fixture::front_end();
  const auto* blob = table.find("/assets/blob.bin");
  ASSERT_NE(blob, nullptr);
  // Both damaged entries are copies, so the shared table stays intact. The first declares one byte
  // fewer than its data decodes to; the second keeps the right size over half of the compressed
  // data.
  app::assets::Asset shorter = *blob;
  shorter.size -= 1;
  EXPECT_FALSE(app::assets::AssetTable::decode(shorter));
  app::assets::Asset cut = *blob;
  cut.compressed = cut.compressed.first(cut.compressed.size() / 2);
  EXPECT_FALSE(app::assets::AssetTable::decode(cut));
}

TEST(PerfectHash, SendsEveryTextOfALargeSetToItsOwnSlot) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{296}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < size; ++i) texts.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    // The views point into the strings, so they are taken once `texts` has stopped growing; a
    // reallocation would leave them dangling.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const auto hash = app::assets::build_perfect_hash(views);
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->slots.size(), size);
    for (std::uint32_t i = 0; i < size; ++i) {
      // The candidate is the text's index in the input. With exactly `size` slots, this leaves no
      // slot spare, and the empty set must still give a hash.
      EXPECT_EQ(app::assets::perfect_hash_candidate(hash->displacements, hash->slots, texts[i]), i);
    }
  }
}

// Equal texts hash alike under any displacement, so no table could give both "/a" entries a slot
// of their own.
TEST(PerfectHash, RefusesATextGivenTwice) {
  const std::vector<std::string_view> texts = {"/a", "/b", "/a"};
  EXPECT_FALSE(app::assets::build_perfect_hash(texts));
}

}  // namespace
