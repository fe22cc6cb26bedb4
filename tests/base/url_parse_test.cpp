/*
 * Checks base::url::parse from both sides: the shared table fixes which texts are accepted and how
 * they are written back, and the further tests fix the error given, the separate parts and the
 * effect of clear_path. Each result holds either a URL or an error, so a test asserts which one it
 * has before it looks inside.
 */
#include <gtest/gtest.h>

#include "base/url.hpp"
#include "tests/base/url_cases.hpp"

namespace {

using base::url::parse;
using base::url::UrlError;

TEST(UrlParse, GivesTheBrowserSerialisationOrFailure) {
  for (const auto& c : url_test::url_cases()) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse(c.input);
    if (c.href) {
      ASSERT_TRUE(url) << base::url::message(url.error());
      EXPECT_EQ(url->href(), *c.href);
    } else {
      EXPECT_FALSE(url) << url->href();
    }
  }
}

TEST(UrlParse, ReportsWhyTextIsRefused) {
  struct Case {
    std::string_view input;
    UrlError error;
  };
  // The first three rows hold a byte that cannot start a character, an overlong slash and an
  // encoded surrogate. 256 and 65536 are each one past the largest octet and port. A host already
  // in its "xn--" form gets the same error as one with raw non-ASCII letters.
  const Case cases[] = {
      {"http://h/\xff", UrlError::invalid_utf8},
      {"http://h/\xc0\xaf", UrlError::invalid_utf8},
      {"http://h/\xed\xa0\x80", UrlError::invalid_utf8},
      {"10.0.0.1:80", UrlError::missing_scheme},
      {"http://", UrlError::missing_host},
      {"http://user@/", UrlError::missing_host},
      {"http://a b/", UrlError::forbidden_host_character},
      {"http://1.2.3.256/", UrlError::invalid_ipv4},
      {"http://[1::2::3]/", UrlError::invalid_ipv6},
      {"http://h:65536/", UrlError::invalid_port},
      {"http://\xc3\xb1.com/", UrlError::international_domain},
      {"http://xn--nxasmq6b.com/", UrlError::international_domain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse(c.input);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), c.error);
  }
  EXPECT_EQ(base::url::message(UrlError::international_domain), "international domain names are not supported");
}

TEST(UrlParse, SeparatesTheParts) {
  const auto url = parse("HTTPS://me:secret@[FD7A:115C:A1E0::1]:8443/a/b?q=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "secret");
  // The scheme and the address come back in lower case, and the host keeps its brackets.
  EXPECT_EQ(url->host, "[fd7a:115c:a1e0::1]");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "top");
}

TEST(UrlParse, TellsAnEmptyQueryAndFragmentFromNone) {
  const auto bare = parse("http://h/?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->fragment, "");
  const auto plain = parse("http://h/");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->query);
  EXPECT_FALSE(plain->fragment);
  EXPECT_EQ(plain->pathname(), "/");
}

TEST(UrlParse, HostIsAbsentOnlyWithoutAuthority) {
  const auto mail = parse("mailto:someone");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->host);
  EXPECT_EQ(mail->opaque_path, "someone");
  const auto file = parse("file:///x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
}

TEST(UrlParse, ClearingThePathLeavesSchemeHostAndPort) {
  // Clearing leaves no slash behind. Port 80 is missing from the third result because it is the
  // default for http.
  const auto cases = {
      std::pair{"http://10.0.0.5:43121/", "http://10.0.0.5:43121"},
      std::pair{"https://h/a/b", "https://h"},
      std::pair{"http://h:80", "http://h"},
      std::pair{"mailto:x", "mailto:"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    auto url = parse(input);
    ASSERT_TRUE(url);
    url->clear_path();
    EXPECT_EQ(url->href(), expected);
    EXPECT_EQ(url->pathname(), "");
  }
}

}  // namespace
