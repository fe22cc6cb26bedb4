// Prompt documents stored as chat attachments: the limits in their order, the files and folder they
// make, and nothing left behind by a refusal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text/base64.hpp"
#include "relay/attachments/upload.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using core::protocol::RelayDocument;
using relay::attachments::Upload;

// Starts with the PDF signature, which is what lets it pass as the content of a .pdf document.
constexpr const char* kPdf = "%PDF-1.7\nsome pdf\n";

// Takes plain bytes and stores them as base64, the form in which save expects the content.
RelayDocument document(std::string name, std::string_view bytes) {
  return {std::move(name), base::base64::encode(bytes)};
}

class UploadTest : public ::testing::Test {
 protected:
  // A missing attachments folder counts as no uploads, because a refusal may come before the
  // folder is made.
  std::vector<std::string> uploads() const {
    const auto folder = support / "attachments";
    return std::filesystem::exists(folder) ? test_support::names_in(folder) : std::vector<std::string>{};
  }

  test_support::TempDir support;
};

TEST_F(UploadTest, StoresEachDocumentAsItsNumberAndTypeInAPrivateFolder) {
  // The last two arguments are the number of images and their total bytes. They count toward the
  // limits but make no files, so the documents are still numbered from 1.
  const auto upload = Upload::save(support.path(), {document("My report.PDF", kPdf), document("data.csv", "a,b\n1,2\n")},
                                   2, 1000);
  ASSERT_TRUE(upload) << upload.error().message;
  EXPECT_EQ(upload->folder.parent_path(), support / "attachments");
  // The folder name has the text form of a version 4 UUID: 36 characters, with the version digit
  // at index 14, after eight digits, a dash, four digits and another dash.
  EXPECT_EQ(upload->folder.filename().string().size(), 36u);
  EXPECT_EQ(upload->folder.filename().string()[14], '4');
  // The stored name takes only the type, in lower case, from the given name: "My report.PDF"
  // becomes 1.pdf. The given name lives on in the entry alone.
  EXPECT_EQ(test_support::names_in(upload->folder), (std::vector<std::string>{"1.pdf", "2.csv"}));
  EXPECT_EQ(test_support::mode_of(upload->folder), 0700);
  EXPECT_EQ(test_support::mode_of(upload->folder / "1.pdf"), 0600);
  EXPECT_EQ(test_support::read_text(upload->folder / "2.csv"), "a,b\n1,2\n");
  EXPECT_EQ(upload->entries[0].dump(),
            nlohmann::json({{"attached", true}, {"name", "My report.PDF"}, {"path", (upload->folder / "1.pdf").string()}})
                .dump());
  EXPECT_EQ(upload->entries[1].at("path"), (upload->folder / "2.csv").string());
}

TEST_F(UploadTest, RefusesInTheOrderCountSizeTotalEncodingValidationAndLeavesNothing) {
  // Builds base64 text for about this many bytes without encoding anything, four letters for every
  // three bytes: 12,582,912 bytes give 16,777,216 letters. The letter A is valid base64 for zero
  // bits, so the text decodes but is no PDF.
  const auto big = [](std::size_t bytes) { return RelayDocument{"big.pdf", std::string(bytes / 3 * 4, 'A')}; };
  struct Case {
    const char* name;
    std::vector<RelayDocument> documents;
    std::size_t images;
    std::uint64_t image_bytes;
    std::string error;
  };
  // Several cases break more than one rule, so the expected message shows which check comes first.
  // 16,777,220 letters are one group of four past 12 MiB. 30 MiB of images and 11 MiB of document
  // make 41 MiB, over the total although the document alone is within its own limit.
  const Case cases[] = {
      {"four images and three documents", {document("a.md", "a"), document("b.md", "b"), document("c.md", "c")}, 4, 0,
       "Attach up to six files per message."},
      {"one more group of four than 12 MiB", {RelayDocument{"big.pdf", std::string(16'777'220, 'A')}}, 0, 0,
       "Each file must be at most 12 MB."},
      {"too large and badly encoded: the size wins", {RelayDocument{"big.pdf", std::string(16'777'220, '!')}}, 0, 0,
       "Each file must be at most 12 MB."},
      {"11 MiB after 30 MiB of images", {big(11 * 1024 * 1024)}, 3, 30 * 1024 * 1024,
       "Attachments must be at most 40 MB total."},
      {"not base64", {document("a.md", "a"), RelayDocument{"b.md", "QQ="}}, 0, 0, "Invalid document encoding."},
      {"exactly 12 MiB that is no PDF", {document("a.md", "fine"), big(12'582'912)}, 0, 0,
       "The document contents do not match its extension."},
      {"a report.pdf that is no PDF", {document("notes.md", "# x"), document("report.pdf", "plain text")}, 0, 0,
       "The document contents do not match its extension."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto upload = Upload::save(support.path(), c.documents, c.images, c.image_bytes);
    // The cases share one support folder, and a later refusal may leave an empty attachments
    // folder in it. Only the count refusal, which runs first, is held to making no folder at all.
    if (&c == &cases[0]) {
      EXPECT_FALSE(std::filesystem::exists(support / "attachments")) << "the count refusal made a folder";
    }
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error(), relay::ApiError::bad_request(c.error));
    // Holds also where a valid document comes before the bad one, so nothing stored for the first
    // may outlast the refusal of the second.
    EXPECT_TRUE(uploads().empty());
  }
}

TEST_F(UploadTest, AFolderThatCannotBeMadeIsAStoreError) {
  // A plain file with the folder's name keeps the folder from being made.
  test_support::write_text(support / "attachments", "a file in the way");
  const auto upload = Upload::save(support.path(), {document("a.md", "a")}, 0, 0);
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().status, 500);
}

}  // namespace
