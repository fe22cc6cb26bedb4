// Picked files sorted into images, documents, paths and refusals, over real files in a temp folder:
// sparse files one byte either side of the per-file limit, a symbolic link, a name that is not UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "app/images/dropped_image.hpp"
#include "app/images/sniff.hpp"
#include "app/images/sort_chosen.hpp"
#include "base/text/base64.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using app::images::kFileLimit;
using nlohmann::json;

// The eight signature bytes and five more, 13 in all: enough to be recognised as a PNG, though no
// decoder would accept it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image";

// The framework builds a new fixture for each test, so every test has its own folder and may reuse
// names such as a.png.
class Picked : public ::testing::Test {
 protected:
  // Returns the full path as text, the form in which the picked files are handed over.
  std::string file(const std::string& name, const std::string& content) {
    test_support::write_text(folder_ / name, content);
    return (folder_ / name).string();
  }
  // `content` first, then zeros up to `size`, without writing them.
  std::string sparse(const std::string& name, const std::string& content, off_t size) {
    // Lengthening a file with ftruncate leaves a hole that reads as zeros, so a file at the limit
    // costs almost no disk space. The content goes in first because the kind is recognised by the
    // first bytes.
    const auto path = file(name, content);
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
  // Compared as the structure: the whole files' Base64 in JSON would only make the test slow.
  static app::images::ChosenFiles sorted(const std::vector<std::string>& paths, std::uint64_t room = 6,
                                         std::uint64_t remaining = app::images::kBudgetLimit) {
    return app::images::sort_chosen(paths, room, remaining);
  }
  // Works for images and documents alike, as both have a name.
  template <class List>
  static std::vector<std::string> names(const List& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.name);
    return out;
  }
  using Texts = std::vector<std::string>;

  test_support::TempDir folder_;
};

TEST(Sniff, KnowsFourImageKindsByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  };
  // The kinds have near misses beside them: seven of the eight PNG bytes, two of the three JPEG
  // bytes, GIF88a next to GIF87a and GIF89a, and a RIFF file marked WAVE instead of WEBP.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
      {"\xff\xd8\xff", "image/jpeg"},
      {"\xff\xd8", std::nullopt},
      {"GIF87a", "image/gif"},
      {"GIF89a...", "image/gif"},
      {"GIF88a", std::nullopt},
      {"RIFF\0\0\0\0WEBP", std::nullopt},  // twelve bytes
      {std::string("RIFF\0\0\0\0WEBPV", 13), "image/webp"},
      {std::string("RIFF\0\0\0\0WAVEV", 13), std::nullopt},
      {"", std::nullopt},
      {"plain text, not an image", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(app::images::sniff(c.bytes), c.type);
  }
}

TEST(FileName, IsTheLastNormalComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  // A trailing slash or a final dot is skipped, while a final double dot gives no name rather than
  // the folder before it. The invalid byte turns into EF BF BD, the replacement character U+FFFD,
  // because the name goes into JSON, which has to be UTF-8.
  const Case cases[] = {
      {"/a/b.png", "b.png"}, {"b.png", "b.png"}, {"/a/b/", "b"}, {"/a/b/.", "b"},
      {"/", std::nullopt},   {"/a/..", std::nullopt}, {".", std::nullopt}, {"", std::nullopt},
      {"/a/x\xff.png", "x\xEF\xBF\xBD.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app::images::file_name(c.path), c.name);
  }
}

TEST_F(Picked, AnImageIsReadThroughLinksUpToTheLimitAndOnlyWhenItIsOne) {
  const auto png = file("a.png", kPng);
  std::filesystem::create_symlink(png, folder_ / "link.png");
  // The contents come from the target of the link, but the name is that of the link, which is what
  // the user picked.
  const auto image = app::images::read_image((folder_ / "link.png").string());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->name, "link.png");
  EXPECT_EQ(image->mime_type, "image/png");
  EXPECT_EQ(image->data, base::base64::encode(kPng));
  // The size counts the 13 bytes of the file, not the 20 characters of its Base64, so limits apply
  // to the real size.
  EXPECT_EQ(image->size(), kPng.size());
  EXPECT_EQ(app::images::to_json(*image).dump(), R"({"name":"link.png","data":")" + image->data + R"(","mimeType":"image/png"})");

  // The limit is inclusive: a file of exactly kFileLimit bytes is read, and one byte more is not.
  EXPECT_TRUE(app::images::read_image(sparse("limit.png", kPng, kFileLimit)));
  EXPECT_FALSE(app::images::read_image(sparse("over.png", kPng, kFileLimit + 1)));
  // The extension does not make an image. Text named .png, a folder and a missing file all give
  // the same empty result, with no reason attached.
  EXPECT_FALSE(app::images::read_image(file("photo.png", "plain text")));
  EXPECT_FALSE(app::images::read_image(folder_.path().string()));
  EXPECT_FALSE(app::images::read_image((folder_ / "missing.png").string()));
}

TEST_F(Picked, FilesAreSortedByKindUnderTheSizeLimits) {
  const auto at_limit = sparse("big.png", kPng, kFileLimit);
  const auto over = sparse("over.png", kPng, kFileLimit + 1);
  const auto pdf_at_limit = sparse("limit.pdf", "%PDF-1.7", kFileLimit);
  const auto pdf_over = sparse("report.pdf", "%PDF-1.7", kFileLimit + 1);
  const auto text = file("notes.txt", "notes");
  const auto zip = file("archive.zip", "PK\x03\x04");
  const auto fake = file("photo.png", "plain text");
  const auto capital = file("report.PDF", "%PDF-1.4 small");
  const auto mismatch = file("bad.pdf", "not a pdf");
  const auto answer = sorted({at_limit, over, pdf_at_limit, pdf_over, text, zip, fake, capital, mismatch});
  // Images are chosen by their contents and documents by their extension, whose contents must then
  // agree. Within each list the order of picking is kept.
  EXPECT_EQ(names(answer.images), Texts{"big.png"});
  EXPECT_EQ(answer.images[0].size(), kFileLimit);
  // The extension is compared without regard to case, and the name keeps its capitals.
  EXPECT_EQ(names(answer.documents), (Texts{"limit.pdf", "report.PDF"}));
  EXPECT_EQ(answer.documents[1].data, base::base64::encode("%PDF-1.4 small"));
  // An image over the limit falls back to its path, as does a .png that holds text. A document has
  // no such fallback: too large or with the wrong contents, it becomes an error.
  EXPECT_EQ(answer.paths, (Texts{over, text, zip, fake}));
  EXPECT_EQ(answer.errors, (Texts{"report.pdf: Files must be at most 12 MB each and 40 MB total.",
                                  "bad.pdf: The document contents do not match its extension."}));
}

TEST_F(Picked, TheAnswerListsImagesDocumentsPathsAndErrorsInThatOrder) {
  // All four lists are present even when nothing was picked.
  EXPECT_EQ(app::images::to_text({}), R"({"images":[],"documents":[],"paths":[],"errors":[]})");
  const auto answer = app::images::to_text(sorted({file("a.png", kPng), file("b.md", "# b"), file("c.txt", "c"),
                                                   file("d.pdf", "no")}));
  const std::string png = base::base64::encode(kPng);
  // Compared as text, since parsing would lose the order of the members. A document has no
  // mimeType, unlike an image.
  EXPECT_EQ(answer, R"({"images":[{"name":"a.png","data":")" + png + R"(","mimeType":"image/png"}],)"
                    R"("documents":[{"name":"b.md","data":")" + base::base64::encode("# b") + R"("}],)"
                    R"("paths":[")" + (folder_ / "c.txt").string() + R"("],)"
                    R"("errors":["d.pdf: The document contents do not match its extension."]})");
}

TEST_F(Picked, SlotsAndTheBudgetAreSharedAndCapped) {
  std::vector<std::string> pngs;
  for (int i = 0; i < 7; ++i) pngs.push_back(file("p" + std::to_string(i) + ".png", kPng));
  const auto seven = sorted(pngs, 6);
  // The seventh image finds no slot and is passed on as a path without an error.
  EXPECT_EQ(seven.images.size(), 6u);
  EXPECT_EQ(seven.paths, Texts{pngs[6]});
  EXPECT_EQ(seven.errors, Texts{});
  // Six is a ceiling of its own: offering ten slots does not admit the seventh image.
  EXPECT_EQ(sorted(pngs, 10).images.size(), 6u);

  const auto doc = file("a.md", "# notes");
  // With no slot left, an image still goes through as a path, while documents are refused.
  const auto room0 = sorted({doc, pngs[0], file("b.csv", "a,b")}, 0);
  EXPECT_EQ(room0.paths, Texts{pngs[0]});
  EXPECT_EQ(room0.errors, (Texts{"a.md: Attach up to six files per message.", "b.csv: Attach up to six files per message."}));

  // A kilobyte image over a budget of 100 bytes is refused, not sent as a path; a smaller file later
  // still fits.
  const auto kilobyte = file("a.png", kPng + std::string(1024, 'x'));
  // The first image has 13 + 1024 = 1037 bytes and takes nothing from the budget when refused. The
  // tiny one uses 13 of the 100, leaving 87, so the 90 bytes of c.md, which would have fitted at
  // the start, no longer do.
  const auto small = sorted({kilobyte, file("tiny.png", kPng), file("c.md", std::string(90, 'x'))}, 6, 100);
  EXPECT_EQ(small.errors, (Texts{"a.png: Attachments must be at most 40 MB total.",
                                 "c.md: Files must be at most 12 MB each and 40 MB total."}));
  EXPECT_EQ(names(small.images), Texts{"tiny.png"});
  EXPECT_EQ(small.paths, Texts{});

  // The budget is capped at 40 MB: four 12 MB files fill 48 MB of "remaining" only up to the cap.
  std::vector<std::string> large;
  for (int i = 0; i < 4; ++i) large.push_back(sparse("l" + std::to_string(i) + ".png", kPng, kFileLimit));
  // The caller offers 48 MB, but the cap makes it 40. Three images take 36 MB and the fourth needs
  // 12 where 4 are left; slots are not the reason, as six are free.
  const auto capped = sorted(large, 6, 4 * kFileLimit);
  EXPECT_EQ(capped.images.size(), 3u);
  EXPECT_EQ(capped.errors, Texts{"l3.png: Attachments must be at most 40 MB total."});
}

TEST_F(Picked, UnreadableFilesAndNamesThatAreNotUtf8) {
  // A folder with a document's extension passes the check by name and fails only when it is read.
  std::filesystem::create_directory(folder_ / "folder.pdf");
  const auto named = file("x\xff.png", kPng);
  const auto answer = sorted({(folder_ / "folder.pdf").string(), (folder_ / "gone.md").string(), named,
                              (folder_ / "gone\xfe.pdf").string()});
  EXPECT_EQ(answer.errors, (Texts{"folder.pdf: The file could not be read.", "gone.md: The file could not be read.",
                                  "gone\xEF\xBF\xBD.pdf: The file could not be read."}));
  // The file is found under its original bytes; only the name in the answer has the invalid byte
  // replaced.
  EXPECT_EQ(names(answer.images), Texts{"x\xEF\xBF\xBD.png"});
}

}  // namespace
