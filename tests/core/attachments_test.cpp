/*
 * Checks how an attached document is accepted: its type comes from the name, and the content must
 * then fit that type. validate_document gives the type on success and one of three fixed messages
 * on failure. The tests separate the two stages, first with bad names over harmless content, then
 * with good names over varying content.
 */
#include "core/attachments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using core::attachments::kContentMismatch;
using core::attachments::kInvalidName;
using core::attachments::kUnsupportedType;

TEST(DocumentType, ComesFromTheLastExtensionInAnyAsciiCase) {
  struct Case {
    std::string name;
    std::optional<std::string_view> type;
  };
  // The result is the lower-case form of the type, whatever the case in the name. A bare "pdf" has
  // no dot and so no extension, while ".md" is all extension and still counts. In "x.pdf.txt" the
  // last extension decides.
  const std::vector<Case> cases = {
      {"Report.PDF", "pdf"},  {"notes.Md", "md"},    {"a.tar.docx", "docx"}, {"a.tar.PDF", "pdf"},
      {"table.CsV", "csv"},   {"pdf", std::nullopt}, {"x.", std::nullopt},   {"x.docm", std::nullopt},
      {"x.txt", std::nullopt}, {"x.pdf.txt", std::nullopt}, {"", std::nullopt},
      {"x.p\xC4\x91" "f", std::nullopt},  // only ASCII letters fold
      {".md", "md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::attachments::document_type(c.name), c.type);
  }
}

TEST(ValidateDocument, JudgesTheNameFirst) {
  // This content suits a Markdown file, so the refusals below can come from the name alone.
  const std::string content = "# notes";
  struct Case {
    std::string name;
    std::string_view message;
  };
  // The first name is 253 + 3 = 256 bytes long, one more than the 255 accepted after the loop. The
  // name with a zero byte is built with an explicit length, since a plain literal would end at the
  // zero.
  const std::vector<Case> cases = {
      {std::string(256 - 3, 'a') + ".md", kInvalidName},
      {"a/b.pdf", kInvalidName},
      {"a\\b.pdf", kInvalidName},
      {"a\tb.md", kInvalidName},
      {std::string("a\0b.md", 6), kInvalidName},
      {"a\x7F" "b.md", kInvalidName},
      {"a\xC2\x85" "b.md", kInvalidName},   // U+0085
      {"a\xC2\x9F" "b.md", kInvalidName},   // U+009F
      {"a\xFF" "b.md", kInvalidName},       // not UTF-8
      {"b.txt", kUnsupportedType},
      {"", kUnsupportedType},
      {"readme", kUnsupportedType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::attachments::validate_document(c.name, content), std::unexpected(c.message));
  }
  EXPECT_EQ(core::attachments::validate_document(std::string(255 - 3, 'a') + ".md", content), "md");
  EXPECT_EQ(core::attachments::validate_document("caf\xC3\xA9 \xC2\xA0.md", content), "md");  // U+00A0 is fine
}

TEST(ValidateDocument, ChecksTheContentAgainstTheType) {
  const std::string zip_with_body = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "word/document.xml" + "<w:document/>";
  const std::string zip_without_body = std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "word/styles.xml";
  struct Case {
    std::string name;
    std::string content;
    std::expected<std::string_view, std::string_view> answer;
  };
  // A PDF must begin with "%PDF-" at its first byte, in that case. A docx needs both the "PK"
  // signature and the entry name "word/document.xml"; either one alone is refused. For md and csv
  // a zero byte is refused unless the content starts with a UTF-16 byte order mark, FF FE or FE
  // FF. Other bytes that are not UTF-8 pass.
  const std::vector<Case> cases = {
      {"a.pdf", "%PDF", std::unexpected(kContentMismatch)},
      {"a.pdf", "%PDF-", "pdf"},
      {"a.pdf", "%PDF-1.7\n...", "pdf"},
      {"a.pdf", " %PDF-1.7", std::unexpected(kContentMismatch)},
      {"a.PDF", "%pdf-1.7", std::unexpected(kContentMismatch)},
      {"a.docx", zip_with_body, "docx"},
      {"a.docx", zip_without_body, std::unexpected(kContentMismatch)},
      {"a.docx", "word/document.xml", std::unexpected(kContentMismatch)},
      {"a.docx", "PK\x03\x04", std::unexpected(kContentMismatch)},
      {"a.docx", std::string("PK\x03\x04", 4) + "WORD/DOCUMENT.XML", std::unexpected(kContentMismatch)},
      {"a.md", "", "md"},
      {"a.md", "plain text\n", "md"},
      {"a.csv", std::string("a,b\n1,\0", 7), std::unexpected(kContentMismatch)},
      {"a.csv", std::string("\xFF\xFE" "a\0,\0", 6), "csv"},
      {"a.csv", std::string("\xFE\xFF\0a", 4), "csv"},
      {"a.md", std::string("\0", 1), std::unexpected(kContentMismatch)},
      {"a.md", "\xFF", "md"},
      {"a.md", "\x80\x81 not UTF-8 but no zero byte", "md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.content);
    EXPECT_EQ(core::attachments::validate_document(c.name, c.content), c.answer);
  }
}

}  // namespace
