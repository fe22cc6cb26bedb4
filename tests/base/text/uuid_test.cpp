/*
 * Tests writing, parsing and version marking of 16-byte UUIDs. Writing has one lowercase
 * hyphenated form, whereas parsing accepts a few spellings and returns nullopt for anything else,
 * so the tables list what lies on each side of that line.
 */
#include "base/text/uuid.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using base::text::Uuid;

constexpr Uuid kSample = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                          0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(Uuid, WritesLowercaseHyphenatedGroups) {
  EXPECT_EQ(base::text::write_uuid(kSample), "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(base::text::write_uuid(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, VersionFourKeepsEveryOtherBit) {
  Uuid ones;
  ones.fill(0xFF);
  // Only the high half of byte 6 and the top two bits of byte 8 are fixed: ff becomes 4f and bf,
  // while 00 becomes 40 and 80. All ones and all zeros together show that the other bits pass
  // through.
  EXPECT_EQ(base::text::write_uuid(base::text::as_uuid_v4(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(base::text::write_uuid(base::text::as_uuid_v4(Uuid{})), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, ReadsEveryUsualForm) {
  const std::vector<std::string> forms = {
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "123e4567e89b12d3a456426614174000",
      "{123e4567-e89b-12d3-a456-426614174000}",
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      "URN:UUID:123e4567-e89b-12d3-a456-426614174000",
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(base::text::parse_uuid(form), kSample);
  }
}

TEST(Uuid, RefusesNearMisses) {
  // Several of these have the length of a valid form, so a length check alone would let them in:
  // the last two are 32 characters, like the plain form, but contain a hyphen or an x.
  const std::vector<std::string> texts = {
      "",
      "123e4567-e89b-12d3-a456-42661417400",     // a digit short
      "123e4567-e89b-12d3-a456-4266141740000",   // a digit over
      "123e4567e-89b-12d3-a456-426614174000",    // hyphen out of place
      "123e4567-e89b-12d3-a456-42661417400g",    // not hex
      "123e4567-e89b-12d3-a456+426614174000",
      " 123e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-426614174000 ",
      "{123e4567e89b12d3a456426614174000}",      // braces need the hyphens
      "{123e4567-e89b-12d3-a456-426614174000",
      "urn:uuid:123e4567e89b12d3a456426614174000",
      "urn:uuid:{123e4567-e89b-12d3-a456-426614174000}",
      "123e4567e89b12d3a45642661417400-",
      "0x123e4567e89b12d3a4564266141740",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base::text::parse_uuid(text), std::nullopt);
  }
}

TEST(Uuid, WrittenTextReadsBack) {
  Uuid bytes;
  // Gives 16 different bytes, from 3 up to 241 and then 258 wrapped to 2, so a swapped or repeated
  // byte would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 17 + 3);
  EXPECT_EQ(base::text::parse_uuid(base::text::write_uuid(bytes)), bytes);
}

}  // namespace
