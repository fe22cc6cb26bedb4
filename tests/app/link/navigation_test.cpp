// The link viewer's loose address split and its navigation check, as tables of addresses.
#include <gtest/gtest.h>

#include "app/link/navigation.hpp"
#include "app/link/url_like.hpp"

namespace {

using app::link::url_like::UrlLike;

// Neither 80 nor 443, so a link without a port does not mean the relay unless a case sets the
// relay's port otherwise.
constexpr std::uint16_t kRelay = 43121;

TEST(UrlLike, SplitsSchemeHostAndPort) {
  struct Case {
    const char* text;
    std::optional<UrlLike> parts;
  };
  // The host part ends at the first slash or question mark, and the last @ within it ends the user
  // details: user:pw@a@host:8080 gives host and 8080, while the @ in ?q=a@b is ignored. Only ASCII
  // letters are lower-cased. An absent port stays absent instead of becoming the scheme's default.
  // A port may have one plus sign, but an empty, signed-minus or too large one fails the whole
  // split. An empty host passes only when a port follows it.
  const Case cases[] = {
      {"HTTPS://Example.COM/Path", UrlLike{"https", "example.com", std::nullopt}},
      {"http://user:pw@a@host:8080/x?y#z", UrlLike{"http", "host", 8080}},
      {"http://host?q=a@b", UrlLike{"http", "host", std::nullopt}},
      {"http://[::1]:80/", UrlLike{"http", "[::1]", 80}},
      {"http://[::1]/", UrlLike{"http", "[::1]", std::nullopt}},
      {"http://[::1]", UrlLike{"http", "[::1]", std::nullopt}},
      {"http://host:+81", UrlLike{"http", "host", 81}},
      {"http://host:65535", UrlLike{"http", "host", 65535}},
      {"http://:80", UrlLike{"http", "", 80}},
      {"http://ÄBC.example", UrlLike{"http", "Äbc.example", std::nullopt}},
      {"a b://host", UrlLike{"a b", "host", std::nullopt}},
      {"http://host:65536", std::nullopt},
      {"http://host:", std::nullopt},
      {"http://host:-1", std::nullopt},
      {"http://host:8a", std::nullopt},
      {"http://host:++1", std::nullopt},
      {"https://", std::nullopt},
      {"http://user@/x", std::nullopt},
      {"example", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::link::url_like::parse(c.text), c.parts);
  }
}

TEST(Navigation, OnlyWebPagesOffTheRelayPortAndTheDesktopWindowsHosts) {
  struct Case {
    std::string url;
    std::uint16_t relay;
    bool allowed;
  };
  const std::string relay = std::to_string(kRelay);
  const Case cases[] = {
      {"https://example.com/a", kRelay, true},
      {"HTTP://EXAMPLE.COM", kRelay, true},
      {"http://example.com:8080/", kRelay, true},
      {"http://127.0.0.1/", kRelay, true},
      {"http://127.0.0.1:" + relay + "/", kRelay, false},
      {"https://example.com:" + relay + "/", kRelay, false},
      {"http://[::1]:" + relay + "/", kRelay, false},
      {"http://example.com:+" + relay + "/", kRelay, false},
      {"ftp://host/x", kRelay, false},
      {"file:///etc/passwd", kRelay, false},
      {"file://host/etc/passwd", kRelay, false},
      {"mailto:a@example.com", kRelay, false},
      {"javascript://x", kRelay, false},
      {"pelorin://localhost/index.html", kRelay, false},
      // A development server on this machine, by name as by address; the desktop window's web hosts
      // stay out, on any port.
      {"http://localhost/", kRelay, true},
      {"http://localhost:3000/", kRelay, true},
      {"https://LOCALHOST:3000/app", kRelay, true},
      {"http://localhost:" + relay + "/", kRelay, false},
      {"http://pelorin.localhost/", kRelay, false},
      {"https://pelorin.localhost:3000/", kRelay, false},
      {"http://PELORIN.localhost/", kRelay, false},
      {"http://:80/", kRelay, false},
      {"http://host:99999/", kRelay, false},
      // A relay on a scheme's default port is reached by a link without a port too.
      {"http://127.0.0.1/", 80, false},
      {"https://127.0.0.1/", 443, false},
      {"https://127.0.0.1/", 80, true},
      {"http://127.0.0.1:80/", 80, false},
      // The web view reads these as the relay on 127.0.0.1; the loose split sees example.com.
      {"http://127.0.0.1:" + relay + "\\@example.com/", kRelay, false},
      {"http://127.0.0.1:" + relay + "\\x@example.com:8080/", kRelay, false},
      // Not a URL to the web view.
      {"http://exa mple.com/", kRelay, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " relay " + std::to_string(c.relay));
    // The filter is built from the relay's port and then takes the address as text, so these cases
    // cover the split and the check together.
    EXPECT_EQ(app::link::navigation_filter(c.relay)(c.url), c.allowed);
  }
}

// Here the parts are passed in directly, already in lower case as the split delivers them, so a
// failure points at the check and not at the split.
TEST(Navigation, TheCheckOfTheSplitComparesTheLowerCasedParts) {
  EXPECT_TRUE(app::link::navigation_allowed({"https", "example.com", std::nullopt}, kRelay));
  EXPECT_FALSE(app::link::navigation_allowed({"https", "", std::nullopt}, kRelay));
  EXPECT_FALSE(app::link::navigation_allowed({"https", "example.com", kRelay}, kRelay));
  // Schemes other than http and https are refused even with a harmless host and no port.
  EXPECT_FALSE(app::link::navigation_allowed({"wss", "example.com", std::nullopt}, kRelay));
  EXPECT_TRUE(app::link::navigation_allowed({"https", "localhost", std::nullopt}, kRelay));
  EXPECT_FALSE(app::link::navigation_allowed({"https", "pelorin.localhost", std::nullopt}, kRelay));
}

}  // namespace
