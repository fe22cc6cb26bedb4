/*
 * Runs a chat's document operations through the fixture and then checks what they leave on disk.
 * Two pieces of state are watched together: the Markdown files in the work folder and the chat's
 * reference file, a JSON list of attached paths. Opening Markdown, creating and a successful write
 * attach a document, while reading does not. A write must present the revision of the text now on
 * disk. Messages are compared word for word, so rewording one in the service breaks these tests.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "pi/documents/markdown_file.hpp"
#include "tests/pi/documents_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using documents_test::DocumentsTest;
using pi::documents::revision;

constexpr const char* kChanged = "document changed on disk; reload or save your draft as a new file";
constexpr const char* kExists = "file already exists; open it before editing";

// Gives the permission bits of the file a path leads to, since stat follows symbolic links. The
// mask drops the file type, so mode 0640 compares equal to 0640u. If stat fails, the zeroed struct
// yields 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using DocumentService = DocumentsTest;

TEST_F(DocumentService, ReadDoesNotAttachWhileOpenAttachesOnce) {
  put("notes/plan.md", "# Plan\n");
  const auto read = run("read", "notes/plan.md").value();
  EXPECT_EQ(base::json::dump(read), nlohmann::json({{"markdown", "# Plan\n"},
                                                    {"path", "notes/plan.md"},
                                                    {"revision", revision("# Plan\n")}})
                                        .dump());
  EXPECT_FALSE(fs::exists(reference_file()));

  // Both spellings must be reduced to notes/plan.md before the list is searched, or the second
  // open would add a second entry.
  EXPECT_EQ(run("open", "./notes/plan.md").value(), read);
  EXPECT_EQ(slurp(reference_file()), R"([{"path":"notes/plan.md"}])");
  EXPECT_EQ(run("open", "notes/plan.md").value(), read);
  EXPECT_EQ(slurp(reference_file()), R"([{"path":"notes/plan.md"}])");
  // Each chat keeps its own list, named by the digest of its id.
  EXPECT_EQ(reference_file().filename().string().size(), 64u + 5u);
  EXPECT_FALSE(fs::exists(reference_file("chat-2")));
}

TEST_F(DocumentService, OpensFilesThePanelShowsWithoutAttachingThem) {
  put("photo.png", "png!");
  put("notes.txt", "hello");
  put("script.py", "print()");
  EXPECT_EQ(run("open", "photo.png").value(), nlohmann::json({{"path", "photo.png"}, {"size", 4}, {"type", "image"}}));
  EXPECT_EQ(run("open", "notes.txt").value()["type"], "text");
  EXPECT_EQ(run("open", "script.py").value()["type"], "text");
  EXPECT_EQ(refusal("open", "missing.png"), "missing.png no longer exists on disk");
  EXPECT_EQ(refusal("open", "plan.md"), "plan.md no longer exists on disk");
  EXPECT_FALSE(fs::exists(reference_file()));
}

TEST_F(DocumentService, WriteNeedsTheCurrentRevisionAndKeepsTheFileMode) {
  put("plan.md", "old");
  fs::permissions(work / "plan.md", fs::perms(0640));
  // An empty revision and one of other text are both refused. The content is checked after each,
  // so a refusal that had already written would show.
  for (const std::string& stale : {std::string(), revision("older")}) {
    EXPECT_EQ(refusal("write", "plan.md", "new", stale), kChanged);
    EXPECT_EQ(slurp(work / "plan.md"), "old");
  }
  EXPECT_FALSE(fs::exists(reference_file()));

  const auto written = run("write", "plan.md", "new text", revision("old")).value();
  EXPECT_EQ(written, nlohmann::json({{"markdown", "new text"}, {"path", "plan.md"}, {"revision", revision("new text")}}));
  EXPECT_EQ(revision("new text").size(), 64u);
  EXPECT_EQ(slurp(work / "plan.md"), "new text");
  // A service that saves by way of a new file has to carry the old mode across, and must not leave
  // a .pelorin- name behind.
  EXPECT_EQ(mode_of(work / "plan.md"), 0640u);
  EXPECT_EQ(slurp(reference_file()), R"([{"path":"plan.md"}])");
  EXPECT_TRUE(names_starting(work, ".pelorin-").empty());
}

TEST_F(DocumentService, WriteRefusesLinksAndMissingDocuments) {
  put("real.md", "real");
  fs::create_symlink(work / "real.md", work / "link.md");
  // The revision is the right one for the target's text, so the link itself causes the refusal,
  // not a stale revision.
  EXPECT_EQ(refusal("write", "link.md", "x", revision("real")),
            "open the original Markdown path to edit a symbolic link target");
  EXPECT_EQ(slurp(work / "real.md"), "real");
  // A missing file is not treated as an empty one: the revision of empty text does not let the
  // write through.
  EXPECT_EQ(refusal("write", "gone.md", "x", revision("")), "gone.md no longer exists on disk");
  EXPECT_FALSE(fs::exists(work / "gone.md"));
}

TEST_F(DocumentService, CreateMakesFoldersAndTheUsersOwnFileAndAttachesIt) {
  // The umask belongs to the whole process: 0666 without 022 gives the 0644 expected below. It is
  // put back before the ASSERT, because a failed ASSERT returns from the test and would leave the
  // mask changed for later ones.
  const mode_t old_mask = ::umask(022);
  const auto created = run("create", "new/dir/idea.md", "# Idea");
  ::umask(old_mask);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ((*created)["revision"], revision("# Idea"));
  EXPECT_EQ(slurp(work / "new" / "dir" / "idea.md"), "# Idea");
  EXPECT_EQ(mode_of(work / "new" / "dir" / "idea.md"), 0644u);
  EXPECT_EQ(slurp(reference_file()), R"([{"path":"new/dir/idea.md"}])");
  EXPECT_EQ(refusal("create", "new/dir/idea.md", "again"), kExists);
  EXPECT_EQ(slurp(work / "new" / "dir" / "idea.md"), "# Idea");
  EXPECT_TRUE(names_starting(work / "new" / "dir", ".pelorin-").empty());
}

TEST_F(DocumentService, AcceptsMarkdownOfUpToTwoMebibytes) {
  // The limit is inclusive: 2 * 1024 * 1024 = 2'097'152 bytes pass create and read, and one more
  // byte is refused.
  const std::string largest(2'097'152, 'a');
  ASSERT_TRUE(run("create", "big.md", largest).has_value());
  EXPECT_EQ(run("read", "big.md").value()["markdown"], largest);
  EXPECT_EQ(refusal("create", "bigger.md", largest + "a"), "document must be UTF-8 Markdown under 2 MiB");
  EXPECT_EQ(refusal("write", "big.md", largest + "a", revision(largest)),
            "document must be UTF-8 Markdown under 2 MiB");
  EXPECT_FALSE(fs::exists(work / "bigger.md"));

  // A document the editor cannot hold, and bytes that are not text.
  ASSERT_EQ(::truncate((work / "big.md").c_str(), 2'097'153), 0);
  // The truncate call made the file one byte longer without going through the service. Read
  // reports this with a message of its own, not the one create and write use.
  EXPECT_EQ(refusal("read", "big.md"), "document exceeds the 2 MiB editor limit");
  put("binary.md", std::string("\xff\xfe", 2));
  EXPECT_EQ(refusal("read", "binary.md"), "document must be UTF-8 Markdown under 2 MiB");
}

TEST_F(DocumentService, AHundredReferencesStopNewAttachmentsOnly) {
  nlohmann::json full = nlohmann::json::array();
  for (int i = 0; i < 100; ++i) {
    put("doc" + std::to_string(i) + ".md");
    full.push_back({{"path", "doc" + std::to_string(i) + ".md"}});
  }
  put("extra.md");
  fs::create_directories(support);
  std::ofstream(reference_file()) << full.dump();

  EXPECT_EQ(refusal("open", "extra.md"), "thread document limit reached");
  EXPECT_EQ(refusal("create", "fresh.md", "x"), "thread document limit reached");
  EXPECT_FALSE(fs::exists(work / "fresh.md"));
  // doc7.md is already in the list and needs no new place, and reading extra.md needs none at all.
  EXPECT_TRUE(run("open", "doc7.md").has_value());
  EXPECT_TRUE(run("read", "extra.md").has_value());
  EXPECT_EQ(run("list", ".").value()["documents"].size(), 100u);
  // Detaching leaves 99 entries, so the next open fits and brings the count back to 100, with the
  // new path at the end.
  EXPECT_EQ(run("detach", "doc0.md").value(), nullptr);
  EXPECT_TRUE(run("open", "extra.md").has_value());
  const auto list = nlohmann::json::parse(slurp(reference_file()));
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list.back(), nlohmann::json({{"path", "extra.md"}}));
}

TEST_F(DocumentService, DetachAlwaysRewritesTheList) {
  EXPECT_EQ(run("detach", "never.md").value(), nullptr);
  EXPECT_EQ(slurp(reference_file()), "[]");
  put("a.md");
  put("b.md");
  ASSERT_TRUE(run("open", "a.md").has_value());
  ASSERT_TRUE(run("open", "b.md").has_value());
  EXPECT_EQ(run("detach", "a.md").value(), nullptr);
  EXPECT_EQ(slurp(reference_file()), R"([{"path":"b.md"}])");
  EXPECT_EQ(run("detach", "b.md").value(), nullptr);
  EXPECT_EQ(slurp(reference_file()), "[]");
}

TEST_F(DocumentService, ReferenceFilesAreOwnerOnly) {
  put("a.md");
  ASSERT_TRUE(run("open", "a.md").has_value());
  EXPECT_EQ(mode_of(reference_file()), 0600u);
  EXPECT_TRUE(names_starting(support, ".refs-").empty());
}

TEST_F(DocumentService, AnUnreadableReferenceFileStopsTheChatAndIsKeptAsItIs) {
  put("a.md");
  fs::create_directories(support);
  // Spelled out as text because an nlohmann::json object holds one value per key and could not
  // express the repeated path.
  const std::string twice = R"([{"path":"a.md","path":"b.md"}])";
  std::ofstream(reference_file()) << twice;
  for (const char* operation : {"read", "open", "list", "detach", "write"}) {
    SCOPED_TRACE(operation);
    const std::string message = refusal(operation, "a.md");
    EXPECT_NE(message.find("duplicate field `path`"), std::string::npos) << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
  }
  // A successful detach rewrites the list, so here it has to fail before that point or the stored
  // entries would be lost.
  EXPECT_EQ(slurp(reference_file()), twice);

  // Members other than path and white space are read; an entry without path is not.
  std::ofstream(reference_file()) << "[ {\"path\": \"a.md\", \"pinned\": true} ]";
  EXPECT_EQ(run("list", ".").value()["documents"], nlohmann::json::parse(R"([{"path":"a.md"}])"));
  std::ofstream(reference_file()) << R"([{}])";
  EXPECT_NE(refusal("read", "a.md").find("missing field `path`"), std::string::npos);
  // Another chat is not touched by it.
  EXPECT_TRUE(run("read", "a.md", "", "", "chat-2").has_value());
}

TEST_F(DocumentService, ListsTheFolderAsThePanelShowsIt) {
  for (const char* name : {".hidden.md", "build.gradle", "logo.svg", "notes.md", "report.pdf", "archive.zip",
                           "README"}) {
    put(name);
  }
  put("node_modules/x.md");
  put(".git/config");
  fs::create_directories(work / "docs");
  fs::create_directory_symlink(work / "docs", work / "linked-docs");
  fs::create_symlink(work / "notes.md", work / "linked.md");
  const auto answer = run("list", ".").value();
  // The exact text fixes the order, folders before files and each group by name. It also fixes the
  // members: image and kind appear just where they apply, and a link to a folder counts as a
  // directory.
  EXPECT_EQ(base::json::dump(answer),
            R"({"documents":[],"entries":[{"directory":true,"path":"docs"},{"directory":true,"path":"linked-docs"},)"
            R"({"directory":false,"path":"linked.md"},{"directory":false,"image":true,"path":"logo.svg"},)"
            R"({"directory":false,"path":"notes.md"},)"
            R"({"directory":false,"kind":"pdf","path":"report.pdf"}],"path":".","truncated":false})");

  put("docs/inner.md");
  EXPECT_EQ(run("list", "docs").value()["entries"],
            nlohmann::json::parse(R"([{"directory":false,"path":"docs/inner.md"}])"));
  // Paths are built from the name the caller used, so the same file is docs/inner.md above and
  // linked-docs/inner.md here.
  EXPECT_EQ(run("list", "linked-docs").value()["entries"],
            nlohmann::json::parse(R"([{"directory":false,"path":"linked-docs/inner.md"}])"));
  fs::create_directories(temp / "outside");
  fs::create_directory_symlink(temp / "outside", work / "away");
  EXPECT_EQ(refusal("list", "away"), "document path must stay inside this chat's working directory");
  EXPECT_EQ(refusal("list", "gone"), "gone no longer exists on disk");
  EXPECT_EQ(refusal("list", "notes.md"), "Not a directory (os error 20)");
}

TEST_F(DocumentService, ListingStopsAfterAThousandEntries) {
  fs::create_directories(work / "many");
  for (int i = 0; i < 1000; ++i) std::ofstream(work / "many" / ("f" + std::to_string(i) + ".md"));
  // Exactly 1000 entries make a complete listing; the 1001st sets truncated and the answer stays
  // at 1000.
  EXPECT_FALSE(run("list", "many").value()["truncated"]);
  EXPECT_EQ(run("list", "many").value()["entries"].size(), 1000u);
  std::ofstream(work / "many" / "one-more.md");
  const auto answer = run("list", "many").value();
  EXPECT_TRUE(answer["truncated"]);
  EXPECT_EQ(answer["entries"].size(), 1000u);
}

TEST_F(DocumentService, PathErrorsComeBeforeTheOperationIsJudged) {
  struct Case {
    std::string operation;
    std::string path;
    std::string message;
  };
  // The rename rows use an operation the service does not know. With ../x.md or plan.txt the path
  // error wins, and with the acceptable plan.md the operation is judged at last. The path "."
  // names the root itself and is refused as a document.
  const Case cases[] = {
      {"rename", "../x.md", "document path must stay inside this chat's working directory"},
      {"rename", "plan.txt", "choose a .md or .markdown file"},
      {"rename", "plan.md", "unknown document operation"},
      {"", "plan.md", "unknown document operation"},
      {"read", ".", "document path must stay inside this chat's working directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.path);
    const auto answer = run(c.operation, c.path);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(answer.error().kind, pi::error::Kind::conflict);
  }
  // Without the working directory the operating system's own error comes back, not the message
  // used for a missing document.
  fs::remove_all(work);
  EXPECT_EQ(refusal("read", "plan.md"), "No such file or directory (os error 2)");
}

// A link to a FIFO inside the root must not hang the read, and the documents lock with it.
TEST_F(DocumentService, ALinkToAFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  fs::create_symlink(work / "pipe", work / "pipe.md");
  // The link's name passes the extension check, so the type of its target decides. The bare name
  // pipe already fails on the extension.
  EXPECT_EQ(refusal("read", "pipe.md"), "document must be a regular file");
  EXPECT_EQ(refusal("read", "pipe"), "choose a .md or .markdown file");
}

}  // namespace
