/*
 * Pins how file extensions map to a kind and a media type, and how a piece of text is judged to be
 * a reference to a file or folder. The lookup tests come first because the reference tests build
 * on the same kinds: a token is cleaned, checked for forbidden shapes, and given the kind of its
 * extension, with code extensions refused. The tables are plain data walked by a loop, and
 * SCOPED_TRACE names the failing row.
 */
#include "core/markdown.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using core::markdown::FileCandidate;
using core::markdown::FileKind;
using core::markdown::FileType;

TEST(FileKind, ComesFromTheExtensionInAnyAsciiCase) {
  struct Case {
    std::string extension;
    std::optional<FileType> type;
  };
  // The extension goes in without its dot and is matched whole apart from letter case, so ".md"
  // and "md " have no type although "md" does. An unknown extension such as "tar" gives nullopt,
  // not a generic binary type.
  const std::vector<Case> cases = {
      {"PNG", FileType{FileKind::image, "image/png"}},
      {"jpeg", FileType{FileKind::image, "image/jpeg"}},
      {"Svg", FileType{FileKind::image, "image/svg+xml"}},
      {"Markdown", FileType{FileKind::markdown, "text/markdown; charset=utf-8"}},
      {"md", FileType{FileKind::markdown, "text/markdown; charset=utf-8"}},
      {"pdf", FileType{FileKind::pdf, "application/pdf"}},
      {"HTM", FileType{FileKind::html, "text/html; charset=utf-8"}},
      {"m4v", FileType{FileKind::video, "video/mp4"}},
      {"mov", FileType{FileKind::video, "video/quicktime"}},
      {"m4a", FileType{FileKind::audio, "audio/mp4"}},
      {"ogg", FileType{FileKind::audio, "audio/ogg"}},
      {"jsonl", FileType{FileKind::text, "text/plain; charset=utf-8"}},
      {"plist", FileType{FileKind::text, "text/plain; charset=utf-8"}},
      {"gradle", FileType{FileKind::text, "text/plain; charset=utf-8"}},
      {"tar", std::nullopt},
      {"", std::nullopt},
      {".md", std::nullopt},
      {"md ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(core::markdown::file_kind(c.extension), c.type);
  }
}

// Code is a subset of the text kind. The second list holds text such as json, csv and diff that is
// not code, along with extensions of other kinds and the empty one. The split matters to
// file_candidate, which accepts "logs/run.log" but refuses "src/main.rs", though both are of kind
// text.
TEST(FileKind, CodeIsTextButNotEveryTextIsCode) {
  for (const char* code : {"xml", "yaml", "yml", "toml", "ini", "env", "sql", "sh", "css", "scss", "js",
                           "mjs", "cjs", "jsx", "ts", "tsx", "py", "rb", "rs", "go", "swift", "kt",
                           "java", "c", "h", "cc", "cpp", "hpp", "m", "php", "lua", "gradle", "PY", "Swift"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(core::markdown::is_code(code));
    EXPECT_EQ(core::markdown::file_kind(code)->kind, FileKind::text);
  }
  for (const char* text : {"txt", "log", "json", "jsonl", "csv", "tsv", "diff", "patch", "plist", "md", "", "png"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(core::markdown::is_code(text));
  }
}

TEST(FileKind, HasTheNamesThatListingsUse) {
  // The folder kind has a name here although no extension in the table above leads to it;
  // file_candidate gives it to tokens that end in a slash.
  const std::vector<std::pair<FileKind, std::string_view>> names = {
      {FileKind::markdown, "markdown"}, {FileKind::image, "image"}, {FileKind::folder, "folder"},
      {FileKind::pdf, "pdf"},           {FileKind::html, "html"},   {FileKind::text, "text"},
      {FileKind::video, "video"},       {FileKind::audio, "audio"},
  };
  for (const auto& [kind, name] : names) EXPECT_EQ(core::markdown::file_kind_name(kind), name);
}

TEST(FileCandidate, RecognisesReferencesToFilesAndFolders) {
  struct Case {
    std::string token;
    // Lets a text file count without any directory in front: "notes.txt" is refused when this is
    // false and accepted when it is true. It does not open the door to code, so "main.PY" stays
    // refused, and "logs/run.log" passes either way because it has a directory.
    bool allow_bare_text;
    std::optional<FileCandidate> candidate;
  };
  const std::vector<Case> cases = {
      {"  notes/plan.md\t", false, FileCandidate{"notes/plan.md", FileKind::markdown}},
      {"\xE3\x80\x80notes/plan.md\xC2\xA0", false, FileCandidate{"notes/plan.md", FileKind::markdown}},
      {"file:///Users/me/report.pdf", false, FileCandidate{"/Users/me/report.pdf", FileKind::pdf}},
      {"docs/spec.md:12:4", false, FileCandidate{"docs/spec.md", FileKind::markdown}},
      {"docs/spec.md:12", false, FileCandidate{"docs/spec.md", FileKind::markdown}},
      {"docs/spec.md:x", false, std::nullopt},
      {"docs/spec.md:1:2:3", false, std::nullopt},  // two suffixes at most
      {"README.md", false, FileCandidate{"README.md", FileKind::markdown}},
      {"notes.txt", false, std::nullopt},
      {"notes.txt", true, FileCandidate{"notes.txt", FileKind::text}},
      {"logs/run.log", false, FileCandidate{"logs/run.log", FileKind::text}},
      {"logs/run.log", true, FileCandidate{"logs/run.log", FileKind::text}},
      {"src/main.rs", false, std::nullopt},
      {"src/main.rs", true, std::nullopt},
      {"main.PY", true, std::nullopt},
      {"shot.png", false, FileCandidate{"shot.png", FileKind::image}},
      {"./a b.md", false, FileCandidate{"./a b.md", FileKind::markdown}},
      {"/tmp/a b.md", false, FileCandidate{"/tmp/a b.md", FileKind::markdown}},
      {"~/a b.md", false, FileCandidate{"~/a b.md", FileKind::markdown}},
      {"dir/a:b.md", false, FileCandidate{"dir/a:b.md", FileKind::markdown}},
      {"./x.md", false, FileCandidate{"./x.md", FileKind::markdown}},
      {"cfg/.eslintrc.json", false, FileCandidate{"cfg/.eslintrc.json", FileKind::text}},
      {"A.MD", false, FileCandidate{"A.MD", FileKind::markdown}},
      {"docs/", false, FileCandidate{"docs/", FileKind::folder}},
      {"~/docs/", false, FileCandidate{"~/docs/", FileKind::folder}},
      {"file:///tmp/", false, FileCandidate{"/tmp/", FileKind::folder}},
      {"/", false, std::nullopt},
      {"~/", false, std::nullopt},
      {"./", false, std::nullopt},
      {".../", false, std::nullopt},
      {"//", false, std::nullopt},
      {"-rf.md", false, std::nullopt},
      {"a b.md", false, std::nullopt},
      {"a:b.md", false, std::nullopt},
      {":1", false, std::nullopt},
      {"../x.md", false, std::nullopt},
      {"a/../x.md", false, std::nullopt},
      {"a/..", false, std::nullopt},
      {"$HOME/a.md", false, std::nullopt},
      {"a(1).md", false, std::nullopt},
      {"a#b.md", false, std::nullopt},
      {"a\x7F.md", false, std::nullopt},
      {"a\xC2\x90.md", false, std::nullopt},  // U+0090
      {".env", true, std::nullopt},
      {"config/.env", true, std::nullopt},
      {".eslintrc.json", true, std::nullopt},
      {"https://example.com/a.md", false, std::nullopt},
      {"docs/x://y.md", false, std::nullopt},
      {"file://", false, std::nullopt},
      {"archive.tar", false, std::nullopt},
      {"docs/file.", false, std::nullopt},
      {"docs/Makefile", false, std::nullopt},
      {"", false, std::nullopt},
      {"   ", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + (c.allow_bare_text ? " (bare text allowed)" : ""));
    EXPECT_EQ(core::markdown::file_candidate(c.token, c.allow_bare_text), c.candidate);
  }
}

TEST(FileCandidate, CountsTheLengthAfterCleaning) {
  // 1021 letters plus the three characters of ".md" make 1024, the longest path accepted.
  const std::string longest = std::string(1021, 'a') + ".md";
  ASSERT_EQ(longest.size(), 1024u);
  EXPECT_EQ(core::markdown::file_candidate(longest, false), (FileCandidate{longest, FileKind::markdown}));
  // The raw token has 1038 characters: 8 before the path and 6 after it. It still passes because
  // the limit applies to what cleaning leaves, which is exactly 1024.
  EXPECT_EQ(core::markdown::file_candidate(" file://" + longest + ":10:2 ", false),
            (FileCandidate{longest, FileKind::markdown}));
  // One more letter makes 1025, and the token is refused rather than cut short.
  EXPECT_EQ(core::markdown::file_candidate("b" + longest, false), std::nullopt);
}

}  // namespace
