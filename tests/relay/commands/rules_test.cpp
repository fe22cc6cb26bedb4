// The rules of the chat commands that need no daemon: limits, names and texts, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "relay/attachments/decoded_size.hpp"
#include "relay/commands/container.hpp"
#include "relay/commands/prompt.hpp"
#include "relay/commands/run_control.hpp"
#include "relay/commands/sessions.hpp"
#include "relay/ws/last_seq.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using nlohmann::json;

// The defaults describe an accepted image, so each case spells out only the member it is about.
json image(std::string data, std::string mime = "image/png", std::string type = "image") {
  return {{"type", type}, {"data", data}, {"mimeType", mime}};
}

// Base64 text that decodes to `bytes` bytes.
std::string base64_of_size(std::size_t bytes) {
  // The tail is picked by the remainder after whole groups of three bytes: none, one byte with two
  // padding signs, or two bytes with one. For 4 bytes the result is "AAAA" followed by "AA==".
  static const char* const kTails[] = {"", "AA==", "AAA="};
  return std::string(bytes / 3 * 4, 'A') + kTails[bytes % 3];
}

TEST(LastSeq, ReadsAnUnsignedDecimalWithAnOptionalPlusAndEverythingElseAsZero) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t expected;
  };
  // The largest 64-bit value is read exactly, and one more gives 0 instead of being cut down to
  // the maximum. Spaces, a second plus and trailing letters spoil the whole text; no leading part
  // of it is used.
  const Case cases[] = {
      {"7", 7},  {"+7", 7}, {" 7", 0},  {"-1", 0}, {"", 0},  {"+", 0}, {"7a", 0}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", 0}, {std::nullopt, 0}, {"++7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    EXPECT_EQ(relay::ws::read_last_seq(c.value), c.expected);
  }
}

TEST(ContainerNames, TakesTheNameAndItsNumberedCopiesInListingOrder) {
  core::session::ContainerInfo web;
  web.name = "web";
  // Lines are trimmed, which also removes the carriage return. A copy needs "-c" followed by
  // digits, so "web-cx" and "web-c" drop out, and "webapp" and "other-web" merely contain the
  // name. The result keeps the listing's order, with "web-c12" before "web".
  EXPECT_EQ(relay::commands::container_names(" web-c12\nwebapp\nweb\r\nweb-cx\nweb-c\n\nweb-c1  \nother-web\n", web),
            (std::vector<std::string>{"web-c12", "web", "web-c1"}));
  // The byte 0xff is not valid UTF-8. The line holding it is passed over without spoiling the one
  // after it.
  EXPECT_EQ(relay::commands::container_names("\xff" "web\nweb\n", web), (std::vector<std::string>{"web"}));
  EXPECT_TRUE(relay::commands::container_names("", web).empty());
}

TEST(DecodedSize, CountsFromLengthAndPaddingWithoutDecoding) {
  struct Case {
    std::string text;
    std::uint64_t bytes;
  };
  // Each whole group of four characters counts three bytes, less one for each padding sign: "QQ=="
  // gives 3 - 2 = 1. The two characters left over in "QUJDRA" count nothing. Lone padding has no
  // group to subtract from and must give 0, not wrap below it.
  const Case cases[] = {{"", 0}, {"=", 0}, {"==", 0}, {"QQ==", 1}, {"QUI=", 2}, {"QUJD", 3}, {"QUJDRA", 3},
                        {std::string(16'777'216, 'A'), 12'582'912}};
  for (const auto& c : cases) {
    // The last text has over sixteen million characters, so the trace shows just its start.
    SCOPED_TRACE(c.text.substr(0, 8));
    EXPECT_EQ(relay::attachments::estimated_decoded_size(c.text), c.bytes);
  }
}

TEST(PromptImages, RefuseInTheOrderOfTheirChecks) {
  struct Case {
    const char* name;
    std::vector<json> images;
    std::string error;  // empty: accepted
  };
  // These entries are not even objects, so a check of their form would fail at once. Seven of them
  // still get the error about their number, which shows that the count comes first.
  const auto six_bad = std::vector<json>(6, json(1));
  auto seven_bad = six_bad;
  seven_bad.push_back(json(1));
  // After the count come the mime type, the type member, the size of each image and the total.
  // Both size limits include their exact value: 12,582,912 bytes pass and one more fails, and
  // three such images plus 4,194,304 make 41,943,040, which also passes.
  const Case cases[] = {
      {"none", {}, ""},
      {"seven malformed images are refused for their count", seven_bad, "attach up to six images at a time"},
      {"not an object", {json("x")}, "unsupported image type"},
      {"empty object", {json::object()}, "unsupported image type"},
      {"no mime type", {{{"type", "image"}, {"data", ""}}}, "unsupported image type"},
      {"bmp", {image("", "image/bmp")}, "unsupported image type"},
      {"no type", {{{"mimeType", "image/gif"}}}, "invalid image payload"},
      {"wrong type", {image("", "image/webp", "picture")}, "invalid image payload"},
      {"empty data counts 0", {image("")}, ""},
      {"exactly 12 MiB", {image(base64_of_size(12'582'912), "image/jpeg")}, ""},
      {"one byte over 12 MiB", {image(base64_of_size(12'582'913))}, "each image must be under 12 MB"},
      {"exactly 40 MiB in all",
       {image(base64_of_size(12'582'912)), image(base64_of_size(12'582'912)), image(base64_of_size(12'582'912)),
        image(base64_of_size(4'194'304))},
       ""},
      {"over 40 MiB in all",
       {image(base64_of_size(12'582'912)), image(base64_of_size(12'582'912)), image(base64_of_size(12'582'912)),
        image(base64_of_size(4'194'305))},
       "attachments must be under 40 MB total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = relay::commands::validate_images(c.images);
    EXPECT_EQ(checked ? "" : checked.error().message, c.error);
    if (!checked) {
      EXPECT_EQ(checked.error().status, 400);
    }
  }
  // Entries that are no object, or whose data is no string, add nothing instead of failing: 2 + 0
  // + 0 + 3 = 5.
  EXPECT_EQ(relay::commands::decoded_image_bytes({image("QUI="), json(3), {{"data", 7}}, image("QUJD")}), 5u);
}

TEST(AttachedFileNames, EscapeEveryAsciiPunctuationAndSkipEntriesWithoutAName) {
  // Entries without a text name are skipped, and the attached flag makes no difference. The last
  // name holds the characters at the edges of the ASCII punctuation ranges, next to a space and an
  // "é", which stay as they are.
  const std::vector<json> entries = {{{"name", "a_b.pdf"}, {"attached", true}},
                                     {{"attached", true}},
                                     {{"name", 3}},
                                     {{"name", "c.csv"}},
                                     {{"name", "!/:@[`{~ é*"}}};
  EXPECT_EQ(relay::commands::attached_file_names(entries),
            (std::vector<std::string>{"a\\_b\\.pdf", "c\\.csv", "\\!\\/\\:\\@\\[\\`\\{\\~ é\\*"}));
}

TEST(SlashCommands, AreTheTrimmedLowerCasedNameAndTheTrimmedArguments) {
  struct Case {
    std::string name;
    std::string arguments;
    std::string expected;  // or the error
  };
  // Blank arguments leave no trailing space after the name. The limit of 200,000 applies to the
  // arguments alone, so the longest accepted message has 200,004 characters with "/ok " in front.
  const Case cases[] = {
      {"  Review ", "  src/main.cpp  ", "/review src/main.cpp"},
      {"compact", "   ", "/compact"},
      {"compact", "", "/compact"},
      {"", "x", "slash command name is invalid"},
      {"two words", "", "slash command name is invalid"},
      {"ok", std::string(200'000, 'a'), "/ok " + std::string(200'000, 'a')},
      {"ok", std::string(200'001, 'a'), "slash command arguments are too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = relay::commands::slash_command_message(c.name, c.arguments);
    EXPECT_EQ(message ? *message : message.error().message, c.expected);
  }
}

TEST(UiRequestIds, MustNotBeBlankNorLongerThan200Bytes) {
  EXPECT_TRUE(relay::commands::check_ui_request_id(std::string(200, 'a')));
  // Spaces around an id do not make it blank, so it is accepted.
  EXPECT_TRUE(relay::commands::check_ui_request_id(" a "));
  for (const auto& id : {std::string(201, 'a'), std::string("   "), std::string()}) {
    EXPECT_EQ(relay::commands::check_ui_request_id(id).error(),
              relay::ApiError::bad_request("extension UI request ID is invalid"));
  }
}

TEST(WorkingDirectories, ExpandTheHomeFolderAndMustBeFolders) {
  test_support::TempDir home;
  std::filesystem::create_directories(home / "x");
  test_support::write_text(home / "file", "");
  // The home folder is taken from HOME, so pointing it at the temporary folder gives the tilde
  // cases a known result.
  test_support::ScopedVariable set_home("HOME", home.path().string());
  struct Case {
    std::string text;
    std::string expected;  // or the error
  };
  // Extra slashes after the tilde must go before joining, since appending "/x" to a
  // std::filesystem path would replace the home folder. A tilde followed by a name is not
  // expanded. A file gets the same error as a missing path.
  const Case cases[] = {
      {" ~ ", home.path().string()},
      {"~/x", (home / "x").string()},
      {"~///x", (home / "x").string()},
      {(home / "x").string(), (home / "x").string()},
      {"  ", "working directory is required"},
      {(home / "file").string(), "working directory does not exist"},
      {(home / "missing").string(), "working directory does not exist"},
      {"~nobody-here", "working directory does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto resolved = relay::commands::validate_working_directory(c.text);
    EXPECT_EQ(resolved ? resolved->string() : resolved.error().message, c.expected);
  }
}

}  // namespace
