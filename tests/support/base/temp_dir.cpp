#include "tests/support/base/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// A child that ends without unwinding cannot remove its folders, but its parent outlives it: each
// folder's name carries the pid of its maker's parent.
std::string prefix_of_children_of(pid_t parent) { return "pelorin-test-" + std::to_string(parent) + "-"; }

struct AtTheEnd {
  ~AtTheEnd() { remove_folders_left_by_children(); }
} const at_the_end;

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / (prefix_of_children_of(::getppid()) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void remove_folders_left_by_children() {
  std::error_code failed;
  const auto temp = fs::temp_directory_path(failed);
  if (failed) return;
  const std::string prefix = prefix_of_children_of(::getpid());
  for (fs::directory_iterator entry(temp, failed), end; !failed && entry != end; entry.increment(failed)) {
    if (!entry->path().filename().string().starts_with(prefix)) continue;
    std::error_code ignored;
    fs::remove_all(entry->path(), ignored);
  }
}

}  // namespace test_support
