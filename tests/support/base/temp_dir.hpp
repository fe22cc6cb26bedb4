#pragma once
#include <filesystem>

namespace test_support {

// A fresh folder under the temporary folder (TMPDIR when set), removed with everything in it when
// dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Removes the folders that children of this process made and left as they ended without unwinding (a
// death test's child aborts or exits on purpose). Every test process does it as it ends.
void remove_folders_left_by_children();

}  // namespace test_support
