/*
 * Checks three pieces of serving front-end files: picking a content type from a name, cleaning a
 * request path, and reading a file from a folder. The first two run through tables of inputs and
 * expected texts. The last builds real files in a temporary folder and asks for them by name, both
 * in forms that must be found and in forms that must be refused.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "relay/assets/content_type.hpp"
#include "relay/assets/directory_assets.hpp"
#include "relay/routes/front_end/routes.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay {
namespace {

// The match is case-sensitive, so "app.JS" gets the octet-stream default. "bundle.tar.gz" is
// judged by "gz" alone, and "dir.js/file" by "js/file", which is no known type.
TEST(ContentTypeTest, ByTheExactTextAfterTheLastDot) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"assets/app.js", "text/javascript; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
      {"manifest.json", "application/json"},
      {"engine.wasm", "application/wasm"},
      {"logo.svg", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"font.woff2", "font/woff2"},
      {"app.JS", "application/octet-stream"},
      {"bundle.tar.gz", "application/octet-stream"},
      {"LICENSE", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(assets::content_type_for(c.path), c.type) << c.path;
}

// Percent signs are not decoded, so "%2e%2e" stays an ordinary segment. A ".." removes the segment
// before it, or nothing at the top: "/a/b/../../.." ends empty and becomes index.html.
TEST(CleanAssetPathTest, DropsEmptyAndDotSegmentsAndNeverClimbsAboveTheTop) {
  const struct {
    const char* path;
    const char* cleaned;
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"//assets///app.css", "assets/app.css"},
      {"/./assets/app.css", "assets/app.css"},
      {"/assets/../api/x", "api/x"},
      {"/../../etc/hosts", "etc/hosts"},
      {"/a/b/../../..", "index.html"},
      {"/a%20b/%2e%2e/c", "a%20b/%2e%2e/c"},
      {"/sessions/abc/", "sessions/abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(routes::front_end::clean_asset_path(c.path), c.cleaned) << c.path;
}

TEST(DirectoryAssetsTest, ServesPlainRelativeNamesInsideTheFolderOnly) {
  test_support::TempDir temp;
  const auto root = temp / "frontend";
  test_support::write_text(root / "index.html", "<html></html>");
  test_support::write_text(root / "assets/app.JS", "app");
  // Lies beside the served root, so a lookup that followed ".." would find a real file here.
  test_support::write_text(temp / "config.json", "{\"secret\":1}");

  const assets::DirectoryAssets source(root);
  for (const char* same : {"index.html", "/index.html", "//index.html"}) {
    const auto file = source.get(same);
    ASSERT_TRUE(file.has_value()) << same;
    EXPECT_EQ(file->bytes, "<html></html>");
    EXPECT_EQ(file->content_type, "text/html; charset=utf-8");
  }
  EXPECT_EQ(source.get("assets/app.JS")->content_type, "application/octet-stream");
  // The source strips leading slashes but does no other cleaning: "./index.html" is refused
  // although the file exists, and an empty name does not turn into index.html.
  for (const char* refused : {"/../config.json", "assets/../../config.json", "./index.html", "/", "", "assets",
                              "missing.js", "index.html/"}) {
    EXPECT_FALSE(source.get(refused).has_value()) << refused;
  }
}

}  // namespace
}  // namespace relay
