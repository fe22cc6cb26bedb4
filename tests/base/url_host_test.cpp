/*
 * Tests the host address parsers and serialisers. Dotted-quad parsing is strict decimal, while
 * parse_ipv4 also takes hex, octal and fewer parts; IPv6 text is parsed and written back in its
 * shortest form.
 */
#include <gtest/gtest.h>

#include "base/url_host.hpp"

namespace {

using namespace base::url;

TEST(UrlHost, DottedQuadAcceptsOnlyThePlainForm) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint8_t, 4>> octets;
  };
  const Case cases[] = {
      {"10.0.0.1", std::array<std::uint8_t, 4>{10, 0, 0, 1}},
      {"255.255.255.255", std::array<std::uint8_t, 4>{255, 255, 255, 255}},
      {"0.0.0.0", std::array<std::uint8_t, 4>{0, 0, 0, 0}},
      {"256.0.0.1", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.1.", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1000.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_dotted_quad(c.text), c.octets);
  }
}

TEST(UrlHost, Ipv6RoundTripsThroughItsShortestForm) {
  struct Case {
    const char* text;
    const char* serialised;  // nullptr: not an address
  };
  // The longest run of zero groups is shortened, so "1:0:0:1:0:0:0:1" keeps its first pair; among
  // equal runs the first wins. An embedded IPv4 tail becomes two hex groups: 1.2 is 0x102 and 3.4
  // is 0x304.
  const Case cases[] = {
      {"::1", "::1"},
      {"::", "::"},
      {"fe80::1", "fe80::1"},
      {"FD7A:115C:A1E0:0:0:0:0:1", "fd7a:115c:a1e0::1"},
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
      {"0:0:1:0:0:1:0:0", "::1:0:0:1:0:0"},
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {":", nullptr},
      {"1:2", nullptr},
      {"1:::2", nullptr},
      {"::1:", nullptr},
      {"::00000", nullptr},
      {"::256.1.1.1", nullptr},
      {"::1.1.1", nullptr},
      {"::.1.1.1", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_ipv6(c.text);
    if (c.serialised == nullptr) {
      EXPECT_FALSE(address);
    } else {
      ASSERT_TRUE(address);
      EXPECT_EQ(serialize_ipv6(*address), c.serialised);
    }
  }
}

TEST(UrlHost, Ipv4NumbersInEveryRadix) {
  // 0xC0 is 192 and octal 0250 is 168, so this is 192.168.1.1.
  EXPECT_EQ(parse_ipv4("0xC0.0250.1.1"), 0xC0A80101u);
  // A single number fills all 32 bits, and the next line is one above the maximum.
  EXPECT_EQ(parse_ipv4("0xffffffff"), 0xFFFFFFFFu);
  EXPECT_FALSE(parse_ipv4("0x100000000"));
  // The leading zero selects octal, in which 8 is not a digit.
  EXPECT_FALSE(parse_ipv4("08"));
  EXPECT_EQ(serialize_ipv4(0x7F000001u), "127.0.0.1");
}

}  // namespace
