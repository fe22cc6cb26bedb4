/*
 * Checks that the records for images, documents, viewed documents and file references are read
 * from JSON with the right defaults and error messages. The cases go through both JSON text and
 * parsed values, and use objects as well as arrays in member order. Errors from text also carry a
 * position, which text_error_of cuts off so that the expected messages stay the same for both
 * sources.
 */
#include "core/protocol.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using core::protocol::DocumentRef;
using core::protocol::DocumentViewing;
using core::protocol::FileReference;
using core::protocol::RelayDocument;
using core::protocol::RelayImage;
using core::read::from_text;
using core::read::from_value;

// The fixed text for a success makes a missing error show up as a plain mismatch, without calling
// error() on a result that has none.
std::string error_of(const auto& result) { return result.has_value() ? "(no error)" : result.error().message; }

// Text sources end their errors with the place where reading stopped; these tests are about the
// records' own part of the message.
std::string text_error_of(const auto& result) {
  std::string message = error_of(result);
  const auto at = message.rfind(" at line ");
  EXPECT_NE(at, std::string::npos) << message;
  return at == std::string::npos ? message : message.substr(0, at);
}

TEST(RelayImage, ReadsWithDefaultsAndNamesTheFirstMissingMember) {
  const auto images = from_text<std::vector<RelayImage>>(
      R"([{"type":"image","data":"iVBORw==","mimeType":"image/png","extra":[1]},)"
      R"({"type":"image","data":"AA==","mimeType":"image/gif","name":"a.gif","preview":"p"}])");
  ASSERT_TRUE(images.has_value()) << images.error().message;
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].mime_type, "image/png");
  EXPECT_EQ((*images)[0].name, "");
  EXPECT_EQ((*images)[0].preview, "");
  EXPECT_EQ((*images)[1].name, "a.gif");
  EXPECT_EQ((*images)[1].preview, "p");

  EXPECT_EQ(text_error_of(from_text<std::vector<RelayImage>>(R"([{"type":"image","data":"AA=="}])")),
            "missing field `mimeType`");
  // Both type and data are missing here. The one declared first is reported, so the message does
  // not depend on the order of the input.
  EXPECT_EQ(error_of(from_value<RelayImage>(nlohmann::json::parse(R"({"mimeType":"image/png"})"))),
            "missing field `type`");
  EXPECT_EQ(error_of(from_value<RelayImage>(nlohmann::json::parse(R"(["image","AA=="])"))),
            "invalid length 2, expected struct RelayImage with 5 elements");
  // Three of the five elements are enough because name and preview have defaults. With two, as
  // above, the required mimeType is missing, and the message still counts all five.
  const auto positional = from_value<RelayImage>(nlohmann::json::parse(R"(["image","AA==","image/png"])"));
  ASSERT_TRUE(positional.has_value()) << positional.error().message;
  EXPECT_EQ(positional->data, "AA==");
}

TEST(RelayDocument, NeedsBothMembers) {
  const auto documents = from_text<std::vector<RelayDocument>>(R"([{"data":"JVBERi0=","name":"a.pdf"}])");
  ASSERT_TRUE(documents.has_value()) << documents.error().message;
  EXPECT_EQ((*documents)[0].name, "a.pdf");
  EXPECT_EQ((*documents)[0].data, "JVBERi0=");
  EXPECT_EQ(error_of(from_value<RelayDocument>(nlohmann::json::parse(R"({"name":"a.pdf"})"))), "missing field `data`");
  EXPECT_EQ(error_of(from_value<RelayDocument>(nlohmann::json::parse("[]"))),
            "invalid length 0, expected struct RelayDocument with 2 elements");
  EXPECT_EQ(error_of(from_value<RelayDocument>(nlohmann::json::parse(R"({"name":"a","data":null})"))),
            "invalid type: null, expected a string");
}

TEST(DocumentViewing, IsOptionalAndDefaultsItsSelection) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> viewing;  // path and selection
    const char* error;
  };
  // Null means that nothing is being viewed, while an empty array is a record without its required
  // path and so an error. The repeated path needs a text source, since a parsed json object could
  // no longer hold both keys.
  const std::vector<Case> cases = {
      {R"({"path":"notes/a.md"})", std::pair<std::string, std::string>{"notes/a.md", ""}, nullptr},
      {R"({"path":"a.md","selection":"two words"})", std::pair<std::string, std::string>{"a.md", "two words"}, nullptr},
      {R"(["a.md"])", std::pair<std::string, std::string>{"a.md", ""}, nullptr},
      {"null", std::nullopt, nullptr},
      {"[]", std::nullopt, "invalid length 0, expected struct DocumentViewing with 2 elements"},
      {R"({"selection":"x"})", std::nullopt, "missing field `path`"},
      {R"({"path":"a","path":"b"})", std::nullopt, "duplicate field `path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = from_text<std::optional<DocumentViewing>>(c.text);
    if (c.error != nullptr) {
      EXPECT_EQ(text_error_of(read), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->has_value(), c.viewing.has_value());
    if (c.viewing) {
      EXPECT_EQ((*read)->path, c.viewing->first);
      EXPECT_EQ((*read)->selection, c.viewing->second);
    }
  }
}

TEST(FileReference, ReadsAListWithBaseFolders) {
  const auto references = from_text<std::vector<FileReference>>(
      R"([{"text":"notes/a.md"},{"text":"b.md","near":["/work","/tmp"]}])");
  ASSERT_TRUE(references.has_value()) << references.error().message;
  ASSERT_EQ(references->size(), 2u);
  EXPECT_TRUE((*references)[0].near.empty());
  EXPECT_EQ((*references)[1].near, (std::vector<std::string>{"/work", "/tmp"}));
  // One bad element fails the whole list, even though the first reference is complete.
  EXPECT_EQ(text_error_of(from_text<std::vector<FileReference>>(R"([{"text":"a.md"},{"near":[]}])")),
            "missing field `text`");
}

TEST(DocumentRef, ReadsItsPath) {
  // Both forms may be mixed within one list, but a bare string is not accepted as short for a
  // record, as the last check shows.
  const auto refs = from_text<std::vector<DocumentRef>>(R"([{"path":"a.md"},["b.md"]])");
  ASSERT_TRUE(refs.has_value()) << refs.error().message;
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[1].path, "b.md");
  EXPECT_EQ(text_error_of(from_text<DocumentRef>(R"("a.md")")),
            R"(invalid type: string "a.md", expected struct DocumentRef)");
}

}  // namespace
