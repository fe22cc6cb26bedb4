// Gmail's message JSON read as text, and the RFC 5322 text of a draft.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "relay/gmail/tools/draft.hpp"
#include "relay/gmail/tools/message.hpp"

namespace relay::gmail::tools {
namespace {

using nlohmann::json;

// Checks two directions of mail text: reading headers and bodies out of Gmail's message JSON, and
// writing a draft as RFC 5322 text. The part helper builds the nested JSON for the reading tests;
// it encodes the text as base64url, leaves out body when there is no text and leaves out parts
// when children is null. It takes children of another type as they are, so that a malformed tree
// can be built too. The draft tests go from cleaning one header value, through encoding a subject,
// to the whole message that uses both.
json part(std::string type, std::optional<std::string> text, json children = nullptr) {
  json made{{"mimeType", std::move(type)}};
  if (text) made["body"] = {{"data", base::base64::encode_url(*text)}};
  if (!children.is_null()) made["parts"] = std::move(children);
  return made;
}

TEST(GmailMessage, HeadersAreFoundByNameInAnyCase) {
  const json message{{"payload", {{"headers", json::array({{{"name", "FROM"}, {"value", "Bo <bo@x>"}},
                                                           {{"name", "From"}, {"value", "second"}},
                                                           {{"name", "Subject"}, {"value", 7}},
                                                           {{"name", "To"}, {"value", ""}},
                                                           "junk",
                                                           {{"name", "Date"}, {"value", "Mon"}}})}}}};
  // The first entry that matches wins, so "FROM" hides the later "From".
  EXPECT_EQ(header(message, "From"), "Bo <bo@x>");
  // A value that is not a string reads as empty, the same answer as for an absent header.
  EXPECT_EQ(header(message, "subject"), "");
  EXPECT_EQ(header(message, "To"), "");
  // Date stands after the "junk" entry, so an entry that is no object is passed over without
  // ending the search.
  EXPECT_EQ(header(message, "Date"), "Mon");
  EXPECT_EQ(header(message, "Cc"), "");
  // Messages of the wrong shape at various depths must give an empty header and not throw.
  for (const json& odd : {json(nullptr), json::array(), json({{"payload", "x"}}), json({{"payload", {{"headers", {}}}}})}) {
    EXPECT_EQ(header(odd, "From"), "") << odd.dump();
  }
}

TEST(GmailMessage, PlainTextWinsAndHtmlIsReducedToItsWords) {
  const auto alternative =
      part("multipart/alternative", std::nullopt,
           json::array({part("text/html", "<p>html</p>"), part("text/plain", "plain\r\n text ")}));
  // The HTML part comes first in the list, yet the plain one is chosen. Its line break and outer
  // spaces are kept as sent.
  EXPECT_EQ(body_text(alternative), "plain\r\n text ");
  // The <b> tag vanishes without a gap, the newline and the tab each end up as a single space, and
  // &amp; stays encoded.
  EXPECT_EQ(body_text(part("text/html", "<p>Hello &amp;<b>bold</b></p><br>\n<p>Second\tpart</p>")),
            "Hello &amp;bold Second part");
  EXPECT_EQ(body_text(part("image/png", "x")), "");
  EXPECT_EQ(body_text(nullptr), "");

  // An attachment stub of the wanted type is passed over; the search goes on in its children, then
  // in its later siblings.
  const auto nested = part("multipart/mixed", std::nullopt,
                           json::array({part("text/plain", std::nullopt, json::array({part("text/plain", "inner")})),
                                        part("text/plain", "later")}));
  EXPECT_EQ(find_part(nested, "text/plain"), "inner");
  // The stub has no data and its only child is HTML, so the result is nullopt.
  EXPECT_EQ(find_part(part("text/plain", std::nullopt, json::array({part("text/html", "h")})), "text/plain"), std::nullopt);
  EXPECT_EQ(find_part(part("multipart/mixed", std::nullopt, "not a list"), "text/plain"), std::nullopt);
  // The type is compared exactly, in contrast to header names, which match in any case.
  EXPECT_EQ(find_part(part("TEXT/PLAIN", "x"), "text/plain"), std::nullopt);
  EXPECT_EQ(find_part(part("text/plain", ""), "text/plain"), "") << "found, even when empty";
}

TEST(GmailMessage, BodyDataIsStrictBase64url) {
  // The text decodes with or without its padding.
  EXPECT_EQ(decode_body("SGkhIQ"), "Hi!!");
  EXPECT_EQ(decode_body("SGkhIQ=="), "Hi!!");
  EXPECT_EQ(decode_body("w6k"), "é");
  // These characters decode to the single byte 0xFF, which is not valid UTF-8 and is replaced by
  // U+FFFD.
  EXPECT_EQ(decode_body("_w"), "\uFFFD");
  // Bad input gives an empty string, never a decoded beginning. The cases are the + and / of
  // ordinary base64, leftover bits that are not zero (R where Q would be right), a lone character,
  // a space, and padding in the middle.
  for (const char* bad : {"SGk+Pz8/", "SGk/", "SGkhIR", "a", "SG kh", "SGk=hIQ"}) EXPECT_EQ(decode_body(bad), "") << bad;
}

TEST(GmailDraft, HeaderValuesCannotAddALine) {
  // The line break becomes one space, so the would-be Bcc line stays inside the value of the
  // header.
  EXPECT_EQ(header_text("ana@example.com\r\nBcc: eve@example.com"), "ana@example.com Bcc: eve@example.com");
  // The run of DEL, U+0085 and tab between the letters collapses to one space, and whatever
  // surrounds them is trimmed.
  EXPECT_EQ(header_text(" \x01 a\x7f\xc2\x85\tb \n"), "a b");
  EXPECT_EQ(header_text("\u3000x\u3000"), "x");
  EXPECT_EQ(header_text("\r\n"), "");
}

TEST(GmailDraft, NonAsciiSubjectsAreEncodedWordsOfWholeCharacters) {
  EXPECT_EQ(subject_field("Hello"), "Hello");
  const std::string long_ascii(200, 'a');
  // Pure ASCII is passed through whatever its length, with no folding.
  EXPECT_EQ(subject_field(long_ascii), long_ascii);
  EXPECT_EQ(subject_field("Grüße"), "=?UTF-8?B?" + base::base64::encode("Grüße") + "?=");

  // 71 bytes: 22 "é" and an "x" fill the first word's 45 bytes exactly, the rest makes the second.
  std::string subject;
  for (int i = 0; i < 22; ++i) subject += "é";
  subject += "xé" + std::string(24, 'b');
  ASSERT_EQ(subject.size(), 71u);
  // Why 45 bytes: they make 60 base64 characters, and the 12 around them give 72, within the 75
  // that RFC 2047 allows for an encoded word. The next multiple of three, 48 bytes, would give 76.
  const auto field = subject_field(subject);
  const auto fold = field.find("\r\n ");
  ASSERT_NE(fold, std::string::npos) << field;
  EXPECT_EQ(field.find("\r\n", fold + 1), std::string::npos) << "two words";
  const std::string first = subject.substr(0, 45);
  EXPECT_EQ(field.substr(0, fold), "=?UTF-8?B?" + base::base64::encode(first) + "?=");
  // Skips the three characters of the fold: CR, LF and the space that marks a continued line.
  EXPECT_EQ(field.substr(fold + 3), "=?UTF-8?B?" + base::base64::encode(subject.substr(45)) + "?=");

  // 46 bytes: the 45th byte is the first half of the 23rd "é", which starts the next word.
  std::string cut_inside;
  for (int i = 0; i < 23; ++i) cut_inside += "é";
  // The first word closes after 44 bytes, 22 whole characters, and the second holds the remaining
  // "é" alone. Splitting at 45 would leave each word with broken UTF-8.
  const auto folded = subject_field(cut_inside);
  EXPECT_EQ(folded, "=?UTF-8?B?" + base::base64::encode(cut_inside.substr(0, 44)) + "?=\r\n =?UTF-8?B?" +
                        base::base64::encode("é") + "?=");
}

TEST(GmailDraft, TheMessageHasItsFixedHeadersAndTheBodyAsWritten) {
  // Only header values are cleaned. The body keeps its bare LF and its CRLF as given, and with no
  // Cc value there is no Cc line.
  EXPECT_EQ(draft_message("ana@example.com\r\nBcc: eve@example.com", "Hi", "line 1\nline 2\r\n", std::nullopt),
            "To: ana@example.com Bcc: eve@example.com\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n\r\nline 1\nline 2\r\n");
  // Cc follows the fixed headers, directly before the empty line, and loses its trailing newline
  // like any other header value.
  EXPECT_EQ(draft_message("a@x, b@y", "Café", "b", "c@z\n"),
            "To: a@x, b@y\r\nSubject: =?UTF-8?B?" + base::base64::encode("Café") +
                "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nCc: c@z\r\n\r\nb");
}

}  // namespace
}  // namespace relay::gmail::tools
