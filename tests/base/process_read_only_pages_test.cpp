#include "base/process/read_only_pages.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Set while the test runs, in the executable's writable data: a private page of the process.
int changed_at_run_time = 1;
// Pointers the loader relocates at the start and then makes read-only: private pages too.
const char* const kRelocatedNames[] = {"first", "second"};

// The resident kilobytes of this process's mappings without write access of the files that `wanted`
// picks by path.
std::size_t resident_read_only_kb(const std::function<bool(std::string_view)>& wanted) {
  std::ifstream maps("/proc/self/smaps");
  std::size_t total = 0;
  bool counting = false;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string offset, device, inode, path;
      fields >> offset >> device >> inode >> path;
      counting = second.find('w') == std::string::npos && !path.empty() && wanted(path);
    } else if (counting && first == "Rss:") {
      total += std::stoul(second);
    }
  }
  return total;
}

TEST(ReadOnlyPages, GiveBackTheCodeOfTheExecutableAndNamedLibrariesButNoPrivatePage) {
  const auto executable = std::filesystem::canonical("/proc/self/exe").string();
  const auto is_executable = [&](std::string_view path) { return path == executable; };
  const auto is_library = [](std::string_view path) { return path.find("/libstdc++.so") != std::string_view::npos; };
  changed_at_run_time = 2;
  const auto executable_before = resident_read_only_kb(is_executable);
  const auto library_before = resident_read_only_kb(is_library);

  constexpr std::string_view libraries[] = {"libstdc++.so"};
  const auto released = base::process::release_read_only_pages(libraries);
  ASSERT_TRUE(released.has_value()) << released.error();

  // The same readings run the same code again, which comes back from the file.
  const auto executable_after = resident_read_only_kb(is_executable);
  const auto library_after = resident_read_only_kb(is_library);
  EXPECT_GT(*released, executable_before * 1024);
  EXPECT_LT(executable_after, executable_before);
  EXPECT_LT(library_after, library_before);
  // Written and relocated data are the process's own and stay as they were.
  EXPECT_EQ(*static_cast<volatile int*>(&changed_at_run_time), 2);
  EXPECT_STREQ(*static_cast<const char* const volatile*>(&kRelocatedNames[1]), "second");
}

}  // namespace
