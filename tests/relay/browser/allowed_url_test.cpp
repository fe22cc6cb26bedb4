// Which addresses a chat's page may load, and how a bare host becomes a URL.
#include <gtest/gtest.h>

#include <string>

#include "relay/browser/allowed_url.hpp"

namespace {

using relay::browser::UrlRefusal;

// The outcome depends on the text and the relay's port alone. A bare name gets https, while
// localhost, names under it, IP addresses and hosts with an explicit port get http.
TEST(AllowedUrl, BareHostsAreCompletedAndOnlyWebAddressesOffTheRelayPortPass) {
  struct Case {
    const char* text;
    std::uint16_t relay_port;
    std::expected<std::string, UrlRefusal> answer;
  };
  // A colon is ambiguous: `localhost:3000/x` is a host with a port, but `mailto:` and even
  // `example.com:` with nothing after it are taken as schemes. Outer spaces are trimmed, so blank
  // text equals empty text, while inner spaces and control characters are refused.
  const Case cases[] = {
      {"  example.com  ", 43121, "https://example.com/"},
      {"example.com/path?q=1#top", 43121, "https://example.com/path?q=1#top"},
      {"HTTP://Example.COM", 43121, "http://example.com/"},
      {"localhost:3000/x", 43121, "http://localhost:3000/x"},
      {"example.com:8080", 43121, "http://example.com:8080/"},
      {"localhost", 43121, "http://localhost/"},
      {"app.localhost/a", 43121, "http://app.localhost/a"},
      {"192.168.1.20", 43121, "http://192.168.1.20/"},
      {"[::1]", 43121, "http://[::1]/"},
      {"[0:0::1]:8080/x", 43121, "http://[::1]:8080/x"},
      {"about:blank", 43121, "about:blank"},
      {"mailto:someone@example.com", 43121, std::unexpected(UrlRefusal::NotHttp)},
      {"javascript:alert(1)", 43121, std::unexpected(UrlRefusal::NotHttp)},
      {"ftp://example.com/file", 43121, std::unexpected(UrlRefusal::NotHttp)},
      {"file:///etc/passwd", 43121, std::unexpected(UrlRefusal::NotHttp)},
      {"example.com:", 43121, std::unexpected(UrlRefusal::NotHttp)},
      {"", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {" \t ", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {"an address", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {"exa\u0085mple.com", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {"example.com/\x7f", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {"http://", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {"[::1:80", 43121, std::unexpected(UrlRefusal::NotWebAddress)},
      {"http://localhost:43121/x", 43121, std::unexpected(UrlRefusal::OwnRelay)},
      {"https://some.host:43121", 43121, std::unexpected(UrlRefusal::OwnRelay)},
      {"127.0.0.1:43121", 43121, std::unexpected(UrlRefusal::OwnRelay)},
      {"http://localhost:43121/x", 0, "http://localhost:43121/x"},
      {"https://example.com/", 443, std::unexpected(UrlRefusal::OwnRelay)},
      {"example.com", 443, std::unexpected(UrlRefusal::OwnRelay)},
      {"https://example.com:8443/", 443, "https://example.com:8443/"},
      {"http://example.com/", 443, "http://example.com/"},
      {"localhost", 80, std::unexpected(UrlRefusal::OwnRelay)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with the relay on " + std::to_string(c.relay_port));
    EXPECT_EQ(relay::browser::allowed_url(c.text, c.relay_port), c.answer);
  }
}

// The wording is compared in full, so changing a message means changing it here too.
TEST(AllowedUrl, EachRefusalHasItsMessage) {
  EXPECT_EQ(relay::browser::message(UrlRefusal::NotHttp), "The browser opens http and https addresses only");
  EXPECT_EQ(relay::browser::message(UrlRefusal::OwnRelay),
            "That address is this app's own relay, which the agent's browser does not open");
  EXPECT_EQ(relay::browser::message(UrlRefusal::NotWebAddress), "That is not a web address");
}

}  // namespace
