/*
 * Checks which code points count as white space and how text is trimmed by them. The set is fixed
 * by trying each possible value, and the trimming cases then show that whole characters are
 * removed from the ends, never single bytes of them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace {

using namespace base::text;

TEST(WhiteSpace, IsExactlyTheTwentyFiveCodePoints) {
  const std::vector<char32_t> listed = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  // The walk includes the surrogate range, so is_white_space must accept any number up to
  // 0x10FFFF. It finds values in ascending order, which the list above must follow.
  for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
    if (is_white_space(scalar)) found.push_back(scalar);
  }
  EXPECT_EQ(found, listed);
}

TEST(WhiteSpace, TrimsBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"  \t\n", ""},
      {" a b ", "a b"},
      {"\xc2\x85" "name\xe3\x80\x80", "name"},             // U+0085 and U+3000
      {"\xe2\x80\xa8x\xe2\x80\x8a", "x"},                 // U+2028 and U+200A
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                 // U+200B is not white space
      {"\xc2\xa0\xff ", "\xff"},                          // invalid bytes stop the trimming
      {" \xc3\xa9 ", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
}

}  // namespace
