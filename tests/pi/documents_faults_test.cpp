// Failures in the middle of a write: the disk is changed at the moment the service draws the name of
// its temporary file, which is after every check that comes before writing it.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pi/documents/markdown_file.hpp"
#include "tests/pi/documents_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using documents_test::DocumentsTest;
using pi::documents::revision;

using DocumentWriteFaults = DocumentsTest;

TEST_F(DocumentWriteFaults, ADocumentChangedDuringAWriteIsKeptAndTheDraftRefused) {
  put("plan.md", "old");
  before_name = [&] { std::ofstream(work / "plan.md") << "theirs"; };
  EXPECT_EQ(refusal("write", "plan.md", "mine", revision("old")),
            "document changed on disk; reload or save your draft as a new file");
  EXPECT_EQ(slurp(work / "plan.md"), "theirs");
  EXPECT_TRUE(names_starting(work, ".pelorin-").empty());
  EXPECT_FALSE(fs::exists(reference_file()));
}

TEST_F(DocumentWriteFaults, ADocumentCreatedMeanwhileIsNotReplaced) {
  before_name = [&] { put("idea.md", "theirs"); };
  EXPECT_EQ(refusal("create", "idea.md", "mine"), "file already exists; open it before editing");
  EXPECT_EQ(slurp(work / "idea.md"), "theirs");
  EXPECT_TRUE(names_starting(work, ".pelorin-").empty());
}

// Only a name already taken means the file exists; any other failure of the link is the system's own.
TEST_F(DocumentWriteFaults, OtherLinkFailuresKeepTheSystemsText) {
  const std::string long_name = std::string(300, 'n') + ".md";
  const auto answer = run("create", long_name, "mine");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "File name too long (os error 36)");
  EXPECT_EQ(answer.error().kind, pi::error::Kind::general);
  EXPECT_TRUE(names_starting(work, ".pelorin-").empty());
  EXPECT_FALSE(fs::exists(reference_file()));
}

TEST_F(DocumentWriteFaults, AFailedReferenceWriteLeavesNoTemporaryFile) {
  put("a.md");
  before_name = [&] { fs::create_directories(reference_file()); };
  const auto answer = run("open", "a.md");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(answer.error().kind, pi::error::Kind::general);
  EXPECT_TRUE(names_starting(support, ".refs-").empty());
}

TEST_F(DocumentWriteFaults, FoldersThatCannotBeMadeFailTheCreate) {
  put("file.md");
  const auto answer = run("create", "file.md/inner.md", "x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(answer.error().kind, pi::error::Kind::general);
}

}  // namespace
