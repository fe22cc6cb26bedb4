#include "tests/support/base/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "pelorin-test-";

// A death test's child ends without unwinding and cannot remove its folders, but its parent outlives
// it: the child's folders carry the parent's pid. Other folders keep the short name, as Unix socket
// paths in them have little room to spare.
std::string prefix_of_children_of(pid_t parent) { return std::string(kPrefix) + std::to_string(parent) + "-"; }

// A child of the threadsafe style runs with --gtest_internal_run_death_test and builds its fixture before
// the test body may choose that style, so InDeathTestChild, which goes by the style, would miss it
// then; InDeathTestChild tells a forked (fast style) child.
bool in_death_test_child() {
  return !GTEST_FLAG_GET(internal_run_death_test).empty() || testing::internal::InDeathTestChild();
}

std::string prefix_of_this_process() {
  return in_death_test_child() ? prefix_of_children_of(::getppid()) : std::string(kPrefix);
}

struct AtTheEnd {
  ~AtTheEnd() { remove_folders_left_by_children(); }
} const at_the_end;

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / (prefix_of_this_process() + "XXXXXX")).string();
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
