/*
 * Checks that an OS error, given as a number, as an error_code or left in errno, reads as its
 * message followed by its number.
 */
#include "base/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace {

TEST(OsError, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(base::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(base::os_error_text(std::error_code(ENOTDIR, std::system_category())), "Not a directory (os error 20)");
}

TEST(OsError, ReadsTheErrorOfAFailedCall) {
  std::error_code error;
  EXPECT_EQ(std::filesystem::file_size("/nonexistent/pelorin/file", error), static_cast<std::uintmax_t>(-1));
  EXPECT_EQ(base::os_error_text(error), "No such file or directory (os error 2)");

  // Set by hand, as no call has to fail for this.
  errno = EACCES;
  EXPECT_EQ(base::last_os_error_text(), "Permission denied (os error 13)");
}

}  // namespace
