/*
 * Checks how an address for the voice service is tidied or refused, and which part of it counts as
 * its host.
 */
#include <string>

#include <gtest/gtest.h>

#include "relay/voice/address.hpp"

namespace relay::voice {
namespace {

TEST(CleanBaseUrl, KeepsReachableAddressesAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::string expected;  // the address, "" for none, or the refusal text
  };
  const std::string bad(kUnreachableAddress);
  const std::string scheme(kBadScheme);
  const Case cases[] = {
      {"https://h:8443/v1/", "https://h:8443/v1"},
      {"  http://127.0.0.1:9/v1///\n", "http://127.0.0.1:9/v1"},
      {"\u3000https://h\u00a0", "https://h"},
      {"", ""},
      {"   ", ""},
      {"///", ""},
      {"HTTPS://h/v1", scheme},
      {"ftp://h", scheme},
      {"h/v1", scheme},
      {"https://user@h/v1", bad},
      {"https:///v1", bad},
      {"https://h/v1?x=1", bad},
      {"https://h/v1#top", bad},
      {"https://h/v 1", bad},
      {"https://h/\x7f", bad},
      {"https://h/\u0085x", bad},
      {"https://h/" + std::string(502, 'a'), "https://h/" + std::string(502, 'a')},
      {"https://h/" + std::string(503, 'a'), bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cleaned = clean_base_url(c.text);
    // Folds the three outcomes into one text: the address, "" for none, or the refusal.
    const std::string got = cleaned ? cleaned->value_or("") : cleaned.error();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CleanBaseUrl, AnAtAfterTheAuthorityIsPartOfThePath) {
  // Before the first slash the same sign would name a user and be refused.
  EXPECT_EQ(clean_base_url("https://h/v1/@me").value(), "https://h/v1/@me");
}

TEST(HostOf, KeepsThePortAndDropsThePath) {
  EXPECT_EQ(host_of("https://h:8443/v1"), "h:8443");
  EXPECT_EQ(host_of("http://127.0.0.1:9"), "127.0.0.1:9");
  // Without a scheme the text is simply cut at its first slash.
  EXPECT_EQ(host_of("no-scheme/v1"), "no-scheme");
}

}  // namespace
}  // namespace relay::voice
