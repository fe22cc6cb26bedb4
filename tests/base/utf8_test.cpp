/*
 * Checks the UTF-8 helpers on good and damaged text. Validity, repair and counting are judged on
 * the same rows, so they must agree on where one damaged piece ends and the next begins. The
 * second test covers the way to single scalars through a callback and the way back to bytes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/utf8.hpp"

namespace {

using namespace base::text;

const std::string kReplacement = "\xef\xbf\xbd";

TEST(Utf8, JudgesAndRepairsTexts) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
    std::size_t scalars;
  };
  // The count includes replacements, so "a", a bad byte and "b" make 3. A sequence that is merely
  // cut off gives one replacement, but E0 80 80 gives three: 80 may not follow E0, so E0 stands
  // alone and each 80 is a stray. Some literals are split because a hex escape would otherwise
  // swallow a following letter such as "b".
  const std::vector<Case> cases = {
      {"", true, "", 0},
      {"plain", true, "plain", 5},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3},
      {std::string("a\0b", 3), true, std::string("a\0b", 3), 3},
      {"a\xff" "b", false, "a" + kReplacement + "b", 3},
      {"\xc3", false, kReplacement, 1},                                  // cut-off two-byte sequence
      {"\xe2\x82", false, kReplacement, 1},                              // cut-off three-byte sequence: one replacement
      {"\xf0\x9f\x98", false, kReplacement, 1},
      {"\xe2\x82" "a", false, kReplacement + "a", 2},
      {"\xc0\xaf", false, kReplacement + kReplacement, 2},               // overlong: neither byte can start
      {"\xe0\x80\x80", false, kReplacement + kReplacement + kReplacement, 3},
      {"\xed\xa0\x80", false, kReplacement + kReplacement + kReplacement, 3},  // an encoded surrogate
      {"\xf4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement, 4},
      {"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf", 1},                 // U+10FFFF
      {"\x80\x80", false, kReplacement + kReplacement, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(decode_utf8_lossy(c.text), c.lossy);
    EXPECT_EQ(count_scalars(c.text), c.scalars);
  }
}

TEST(Utf8, IteratesAndEncodesScalars) {
  std::vector<char32_t> seen;
  for_each_scalar("a\xc3\xa9\xff\xf0\x9f\x98\x80", [&](char32_t scalar) { seen.push_back(scalar); });
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'\u00e9', kReplacementCharacter, U'\U0001F600'}));

  std::string out;
  for (char32_t scalar : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(out, scalar);
  EXPECT_EQ(out, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");

  // A surrogate and a number past U+10FFFF have no UTF-8 form, so each is written as the
  // replacement character.
  std::string refused;
  append_utf8(refused, char32_t(0xD800));
  append_utf8(refused, char32_t(0x110000));
  EXPECT_EQ(refused, kReplacement + kReplacement);
}

}  // namespace
