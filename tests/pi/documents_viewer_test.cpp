/*
 * Checks how the document service feeds a viewer: file bytes with a media type, resolved links,
 * recent changes, a filtered list of paths, and searches of a tree. The tests build trees in the
 * work folder and often compare whole lists, so order matters as much as content. Walks are tested
 * directly for order, depth and size, and through search, which keeps a result for a while; that
 * test moves the fixture's now forward instead of sleeping.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pi/documents/search.hpp"
#include "tests/pi/documents_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using core::protocol::DocumentEntry;
using documents_test::DocumentsTest;
using std::chrono::system_clock;

const system_clock::time_point kSince = system_clock::from_time_t(1'700'000'000);

class DocumentViewer : public DocumentsTest {
 protected:
  // A file of that size whose bytes cost no disk space.
  void sparse(const std::string& relative, off_t size) {
    put(relative, "");
    ASSERT_EQ(::truncate((work / relative).c_str(), size), 0);
  }

  void touch(const std::string& relative, system_clock::time_point when) {
    put(relative);
    // The file must exist before its time can be set, and from_sys is needed because file times
    // use a clock of their own.
    fs::last_write_time(work / relative, std::chrono::file_clock::from_sys(when));
  }

  // Folds both outcomes into one string, so a table of cases can hold a media type or an error
  // message in the same column.
  std::string media_refusal(const std::string& path) {
    auto file = service.read_media(work.string(), path);
    if (file) return "served " + file->media_type;
    return file.error().message;
  }

  static std::vector<std::string> paths(const std::vector<DocumentEntry>& entries) {
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry.path + (entry.directory ? "/" : ""));
    return texts;
  }
};

TEST_F(DocumentViewer, ServesEachKindWithinItsLimit) {
  put("notes.md");
  fs::create_directories(work / "docs");
  sparse("small.log", 2'097'152);
  sparse("big.log", 3 * 1024 * 1024);
  sparse("photo.png", 30 * 1024 * 1024);
  sparse("clip.mp4", 30 * 1024 * 1024);
  sparse("film.mov", 65 * 1024 * 1024);
  struct Case {
    std::string path;
    std::string expected;
  };
  // Limits depend on the kind: 30 MiB is too much for photo.png (20 MiB) but fits clip.mp4 (64
  // MiB). Text of exactly 2 MiB is still served. Markdown, folders and archives are refused
  // whatever their size.
  const Case cases[] = {
      {"notes.md", "the side panel shows images, PDFs, HTML, text, video and audio"},
      {"docs", "the side panel shows images, PDFs, HTML, text, video and audio"},
      {"archive.zip", "the side panel shows images, PDFs, HTML, text, video and audio"},
      {"small.log", "served text/plain; charset=utf-8"},
      {"big.log", "file exceeds the 2 MiB viewer limit for text"},
      {"photo.png", "file exceeds the 20 MiB viewer limit"},
      {"clip.mp4", "served video/mp4"},
      {"film.mov", "file exceeds the 64 MiB viewer limit for video"},
      {"gone.png", "gone.png no longer exists on disk"},
      {"../x.png", "document path must stay inside this chat's working directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_refusal(c.path), c.expected);
  }

  EXPECT_EQ(service.read_media(work.string(), "clip.mp4")->bytes.size(), 30u * 1024 * 1024);
  put("tool.py", "print('hi')\n");
  const auto code = service.read_media(work.string(), "./tool.py").value();
  EXPECT_EQ(code.path, "tool.py");
  EXPECT_EQ(code.bytes, "print('hi')\n");
  EXPECT_EQ(code.media_type, "text/plain; charset=utf-8");
}

TEST_F(DocumentViewer, ResolvesALinkedFileToItsTarget) {
  put("pages/index.html");
  fs::create_symlink(work / "pages" / "index.html", work / "start.html");
  const auto file = service.resolve_file(work.string(), "start.html").value();
  EXPECT_EQ(file.path, "start.html");
  // The expected side is canonicalised too, because the temporary root may itself be reached
  // through a link.
  EXPECT_EQ(file.canonical, fs::canonical(work / "pages" / "index.html"));
  EXPECT_EQ(documents_test::failure_of(service.resolve_file(work.string(), "pages")), "document must be a regular file");
  EXPECT_EQ(documents_test::failure_of(service.resolve_file(work.string(), "nope.html")), "nope.html no longer exists on disk");
}

TEST_F(DocumentViewer, ChangeListsGatherBusyFoldersAndLeaveOutCodeAndBuildOutput) {
  using std::chrono::seconds;
  for (int i = 0; i < 6; ++i) touch("docs/d" + std::to_string(i) + ".md", kSince + seconds(10 + i));
  touch("top.png", kSince + seconds(12));
  for (int i = 0; i < 4; ++i) touch("four/f" + std::to_string(i) + ".txt", kSince + seconds(1 + i));
  touch("old.md", kSince - seconds(1));
  touch("exact.md", kSince);
  for (const char* skipped : {"node_modules/a.md", ".git/b.md", "target/c.md", "DerivedData/d.md", "src/e.py",
                              "Pods/f.md", ".hidden.md"}) {
    touch(skipped, kSince + seconds(30));
  }

  // The six files in docs become one entry placed by the newest, +15 s, ahead of top.png at +12 s.
  // The files in four stay separate, from +4 s down to +1 s. exact.md at kSince counts as changed;
  // old.md, a second earlier, does not. The skipped files are dated +30 s, so one that slipped
  // through would come first.
  const auto changes = service.changed_since(work.string(), kSince, 40);
  EXPECT_EQ(paths(changes), (std::vector<std::string>{"docs/", "top.png", "four/f3.txt", "four/f2.txt",
                                                      "four/f1.txt", "four/f0.txt", "exact.md"}));
  EXPECT_TRUE(changes[1].image);
  EXPECT_EQ(changes[2].kind, "text");
  EXPECT_EQ(changes.back().kind, "");
  EXPECT_FALSE(changes.back().image);
  EXPECT_EQ(paths(service.changed_since(work.string(), kSince, 1)), std::vector<std::string>{"docs/"});
  EXPECT_TRUE(service.changed_since((work / "missing").string(), kSince, 40).empty());
}

TEST_F(DocumentViewer, ViewableEntriesKeepTheGivenOrderOnce) {
  put("a.png");
  put("b.md");
  put("c.py");
  fs::create_directories(work / "folder.png");
  // ./b.md is the same document as b.md, and a.png is given twice, so each appears once. The
  // missing file, the folder with an image's name, the code file and the path outside the root are
  // dropped without an error.
  const auto entries = service.viewable_entries(
      work.string(), {"b.md", "./b.md", "missing.pdf", "folder.png", "c.py", "../x.png", "a.png", "a.png"}, 40);
  EXPECT_EQ(paths(entries), (std::vector<std::string>{"b.md", "a.png"}));
  EXPECT_TRUE(entries[1].image);
  EXPECT_EQ(paths(service.viewable_entries(work.string(), {"b.md", "a.png"}, 1)), std::vector<std::string>{"b.md"});
  EXPECT_TRUE(service.viewable_entries((work / "missing").string(), {"b.md"}, 40).empty());
}

TEST_F(DocumentViewer, SearchesOfOneRootShareOneWalkForFiveSeconds) {
  put("a.md");
  const fs::path root = fs::canonical(work);
  const auto first = service.search(root);
  put("b.md");
  now += std::chrono::milliseconds(4999);
  // At 4999 ms the very same result comes back, without b.md. At 5000 ms a new walk finds both
  // files, while first keeps its single entry.
  EXPECT_EQ(service.search(root), first);
  now += std::chrono::milliseconds(1);
  const auto aged = service.search(root);
  EXPECT_NE(aged, first);
  EXPECT_EQ(aged->size(), 2u);
  EXPECT_EQ(first->size(), 1u);

  fs::create_directories(temp / "elsewhere");
  EXPECT_TRUE(service.search(fs::canonical(temp / "elsewhere"))->empty());
  // No time has passed since aged was made, but searching another root replaced the kept walk, so
  // this root is walked again.
  EXPECT_NE(service.search(root), aged);
}

TEST_F(DocumentViewer, WalksBreadthFirstInNameOrder) {
  put("b/inner.md");
  put("b/a/deep.md");
  put("a.md");
  put("c.txt");
  put("a/z.md");
  put("b/.hidden/x.md");
  put("venv/x.md");
  put("link-target/x.md");
  fs::create_symlink(work / "a.md", work / "link.md");
  fs::create_directory_symlink(work / "link-target", work / "linked");
  std::vector<std::string> walked;
  for (const auto& found : pi::documents::walk(work)) walked.push_back(found.path + (found.folder ? "/" : ""));
  // Each level is finished before the next: five entries at the top, four below, then b/a/deep.md.
  // Both links, .hidden and venv are left out.
  EXPECT_EQ(walked, (std::vector<std::string>{"a/", "a.md", "b/", "c.txt", "link-target/", "a/z.md", "b/a/",
                                              "b/inner.md", "link-target/x.md", "b/a/deep.md"}));
}

TEST_F(DocumentViewer, ReadsFoldersTwelveLevelsDownAndReportsTheNext) {
  std::string folder;
  for (int level = 1; level <= 13; ++level) {
    folder += (folder.empty() ? "" : "/") + std::string("d") + std::to_string(level);
    put(folder + "/f.md");
  }
  std::vector<std::string> walked;
  for (const auto& found : pi::documents::walk(work)) walked.push_back(found.path);
  // Cutting the last part gives the path ending in d12. Its f.md is found and the folder d13 is
  // reported, but d13 is not read, so its own f.md is absent.
  const std::string level_12 = folder.substr(0, folder.rfind('/'));
  EXPECT_NE(std::find(walked.begin(), walked.end(), level_12 + "/f.md"), walked.end());
  EXPECT_NE(std::find(walked.begin(), walked.end(), folder), walked.end());
  EXPECT_EQ(std::find(walked.begin(), walked.end(), folder + "/f.md"), walked.end());
}

TEST_F(DocumentViewer, AWalkEndsAfterFortyThousandEntries) {
  // One file more than the limit is made, so a result of exactly 40'000 shows that the walk was
  // cut off.
  for (int i = 0; i < 40'001; ++i) {
    const fs::path path = work / ("f" + std::to_string(i) + ".md");
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  EXPECT_EQ(pi::documents::walk(work).size(), 40'000u);
}

}  // namespace
