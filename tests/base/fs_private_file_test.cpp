// Files that only this user can have placed: another owner (a chown to nobody, as root can make it), a
// mode that lets others write, links and things that are not regular files are refused.
#include "base/fs/private_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/os_error.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace base::fs {
namespace {

namespace stdfs = std::filesystem;

// An owner other than the user running the tests. Giving files to it takes root's rights, which
// the two chown cases rely on.
constexpr uid_t kNobody = 65534;

// Every round starts from a 0700 folder with a 0600 file, lets the case change one thing and then
// reads. Both the file and its folder have to belong to this user, be writable by nobody else and
// not be links.
TEST(PrivateFile, ReadsOnlyWhatNobodyElseCouldHavePlaced) {
  const test_support::TempDir temp;
  const stdfs::path folder = temp / "folder";
  const stdfs::path file = folder / "state.json";
  struct Case {
    const char* name;
    // Turns the fresh folder and file into the case's state. An ASSERT inside it leaves just the
    // lambda, so the read after it still runs.
    std::function<void()> plant;
    std::string refusal;  // empty: read
  };
  // Write bits decide, not read bits: 0644 passes, while 0602 and 0620 each let one other class
  // write, as 0703 does on the folder.
  const Case cases[] = {
      {"this user's file", [] {}, ""},
      {"a file only its owner may write and others read", [&] { stdfs::permissions(file, stdfs::perms(0644)); }, ""},
      {"another user's file", [&] { ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0); },
       "Operation not permitted (os error 1)"},
      {"a file others may write", [&] { stdfs::permissions(file, stdfs::perms(0602)); },
       "Operation not permitted (os error 1)"},
      {"a file its group may write", [&] { stdfs::permissions(file, stdfs::perms(0620)); },
       "Operation not permitted (os error 1)"},
      {"a link to this user's file",
       [&] {
         // The target keeps its owner and mode, so the link alone is what gets refused.
         stdfs::rename(file, temp / "real.json");
         stdfs::create_symlink(temp / "real.json", file);
       },
       "Too many levels of symbolic links (os error 40)"},
      {"a pipe", [&] { stdfs::remove(file); ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "Invalid argument (os error 22)"},
      {"a folder", [&] { stdfs::remove(file); stdfs::create_directory(file); }, "Invalid argument (os error 22)"},
      {"no file", [&] { stdfs::remove(file); }, "No such file or directory (os error 2)"},
      {"a folder others may write", [&] { stdfs::permissions(folder, stdfs::perms(0703)); },
       "Operation not permitted (os error 1)"},
      {"another user's folder", [&] { ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0); },
       "Operation not permitted (os error 1)"},
      {"a link to this user's folder",
       [&] {
         // The file behind the link is unchanged and would pass; the refusal comes from the folder
         // part of the path.
         stdfs::rename(folder, temp / "real");
         stdfs::create_directory_symlink(temp / "real", folder);
       },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all does not follow links: if the last case left one here, just the link goes, and
    // the next line clears its target. A path that does not exist is no error.
    stdfs::remove_all(folder);
    stdfs::remove_all(temp / "real");
    stdfs::remove(temp / "real.json");
    stdfs::create_directory(folder);
    // Set explicitly, since the mode a new folder gets depends on the umask.
    stdfs::permissions(folder, stdfs::perms(0700));
    test_support::write_text(file, "{\"pid\":1}", 0600);
    c.plant();
    const auto read = read_private_file(file);
    if (c.refusal.empty()) {
      // value_or turns an unwanted refusal into a text mismatch rather than an exception.
      EXPECT_EQ(read.value_or("refused"), "{\"pid\":1}");
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(base::os_error_text(read.error()), c.refusal);
    }
  }
}

TEST(PrivateFile, AFolderIsPrivateWhenOnlyItsOwnerMayWriteToIt) {
  const test_support::TempDir temp;
  test_support::write_text(temp / "file", "");
  stdfs::create_directory(temp / "open");
  // Others may list and enter a 0755 folder but not write to it, which is enough here.
  stdfs::permissions(temp / "open", stdfs::perms(0755));
  stdfs::create_directory_symlink(temp / "open", temp / "link");
  EXPECT_TRUE(check_private_folder(temp / "open"));
  // The link leads to the very folder that has just passed, so the error is about the link.
  EXPECT_EQ(check_private_folder(temp / "link").error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(check_private_folder(temp / "file").error(), std::errc::not_a_directory);
  EXPECT_EQ(check_private_folder(temp / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace base::fs
