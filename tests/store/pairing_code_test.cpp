/*
 * Checks pairing codes in both directions: a code is the prefix "pelorin1." followed by URL-safe
 * Base64 of a compact JSON object. Decoding can fail on the prefix, the encoding or JSON, missing
 * values, the address or the expiry, and the message tells which. The current time is passed in,
 * so the tests use fixed instants and do not depend on the clock.
 */
#include "store/pairing_code.hpp"

#include <gtest/gtest.h>

#include "base/text/base64.hpp"

namespace store {
namespace {

using namespace std::chrono_literals;

// The expiry has a fraction of a second, so that the tests can check the limit to the nanosecond.
const PairingCode kCode{
    .version = 1,
    .group_id = "0123456789abcdef0123456789abcdef",
    .machine_id = "fedcba9876543210fedcba9876543210",
    .url = "http://100.64.0.1:43121",
    .secret = std::string(48, 'a'),
    .expires = "2026-12-20T05:31:07.25Z",
};

// The parse result is used unchecked, so the text has to be a valid RFC 3339 time.
base::time::Instant at(const char* text) { return *base::time::parse_rfc3339(text); }

// Wraps any JSON text, so that tests can build codes that the encoder would not produce.
std::string code_of(std::string_view json) { return "pelorin1." + base::base64::encode_url(json); }

TEST(PairingCode, EncodesCompactJsonInKeyOrder) {
  auto text = group::encode_pairing_code(kCode);
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->starts_with("pelorin1."));
  // Skips the nine characters of "pelorin1.". The rest must match byte for byte: members in the
  // order v, g, m, u, s, e and no spaces.
  EXPECT_EQ(*base::base64::decode_url(text->substr(9)),
            R"({"v":1,"g":"0123456789abcdef0123456789abcdef","m":"fedcba9876543210fedcba9876543210",)"
            R"("u":"http://100.64.0.1:43121","s":")" + std::string(48, 'a') + R"(","e":"2026-12-20T05:31:07.25Z"})");
}

TEST(PairingCode, DecodesWhatItEncodedUntilItExpires) {
  const std::string text = *group::encode_pairing_code(kCode);
  // Space around a typed code is ignored, including Unicode space such as U+2003.
  for (const std::string& typed : {text, "  " + text + "\n", text + "\u2003"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(group::decode_pairing_code(typed, at("2026-12-20T05:30:00Z")), kCode);
  }
  // The expiry itself still counts as valid; one nanosecond later the code is refused.
  EXPECT_EQ(group::decode_pairing_code(text, at("2026-12-20T05:31:07.25Z")), kCode);
  auto late = group::decode_pairing_code(text, at("2026-12-20T05:31:07.250000001Z"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "pairing code has expired");
}

TEST(PairingCode, KeepsTheAddressAsWritten) {
  PairingCode code = kCode;
  // The upper-case scheme and the final slash pass the address check, but the address comes back
  // unchanged instead of in a normalized form.
  code.url = "HTTP://100.64.0.1:43121/";
  auto decoded = group::decode_pairing_code(*group::encode_pairing_code(code), at("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->url, "HTTP://100.64.0.1:43121/");
}

TEST(PairingCode, ComparesAnOffsetExpiryAsTheInstantItNames) {
  PairingCode code = kCode;
  code.expires = "2026-12-20T07:00:00+02:00";  // 05:00 UTC
  const std::string text = *group::encode_pairing_code(code);
  // Comparing the texts instead of the instants would keep this code valid until 07:00 UTC, two
  // hours too long.
  EXPECT_TRUE(group::decode_pairing_code(text, at("2026-12-20T05:00:00Z")));
  EXPECT_FALSE(group::decode_pairing_code(text, at("2026-12-20T05:00:01Z")));
}

// A typed code is outside input: an expiry beyond what a nanosecond instant holds is no valid expiry,
// never one wrapped into the other end of the range.
TEST(PairingCode, ReadsExpiriesAtTheEdgesOfTheInstantRange) {
  struct Case {
    const char* expires;
    bool valid;
  };
  // The range ends at 2^63 - 1 nanoseconds after 1970, which is 9223372036.854775807 seconds: the
  // first case fits and the second is one too many. The fourth is the lowest instant that fits and
  // is simply long past. The fifth is one below it; wrapped around, it would land in 2262 and look
  // valid.
  const Case cases[] = {
      {"2262-04-11T23:47:16.854775807Z", true},
      {"2262-04-11T23:47:16.854775808Z", false},
      {"9999-12-31T23:59:59Z", false},
      {"1677-09-21T00:12:43.145224192Z", false},
      {"1677-09-21T00:12:43.145224191Z", false},
      {"1000-01-01T00:00:00Z", false},
      {"0000-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    const auto decoded = group::decode_pairing_code(
        code_of(std::string(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":")") + c.expires + "\"}"),
        at("2026-06-01T00:00:00Z"));
    EXPECT_EQ(bool(decoded), c.valid);
    if (!decoded) {
      EXPECT_EQ(decoded.error().message(), "pairing code has expired");
    }
  }
}

TEST(PairingCode, RefusesEveryFlawWithItsOwnMessage) {
  // The closing brace is left off on purpose: with() adds it, or further members, or text after
  // the end.
  const std::string valid_json = R"({"v":1,"g":"g1","m":"m1","u":"http://192.168.1.2:43121","s":"s1","e":"2030-01-01T00:00:00Z")";
  const auto with = [&](std::string_view rest) { return code_of(valid_json + std::string(rest)); };
  struct Case {
    std::string text;
    std::string message;
  };
  // Spaces after the object are valid JSON, so only the length of the code can make this case
  // fail.
  const std::string big(5000, ' ');
  // Some cases differ from a valid code in one detail only: padding, a repeated member, or a
  // version written as 1.0 or as text. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer holds. A single Base64 character has just 6 bits, too few for a byte. An empty address
  // or expiry gets the message of its own check, not the one for incomplete codes.
  const Case cases[] = {
      {"", "pairing code is not a pelorin sh group code"},
      {"pelorin1", "pairing code is not a pelorin sh group code"},
      {"PELORIN1." + base::base64::encode_url(valid_json + "}"), "pairing code is not a pelorin sh group code"},
      {"pelorin1.", "pairing code is invalid"},
      {with("}") + "=", "pairing code is invalid"},
      {"pelorin1.eyJ2Ijox fQ", "pairing code is invalid"},
      {"pelorin1.A", "pairing code is invalid"},
      {"pelorin1.AB", "pairing code is invalid"},  // leftover bits are not zero
      {code_of(valid_json + "}" + big), "pairing code is invalid"},
      {with("} x"), "pairing code is invalid"},
      {with(R"(,"v":1})"), "pairing code is invalid"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"s"})"), "pairing code is invalid"},
      {code_of(R"({"v":1.0,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is invalid"},
      {code_of(R"({"v":1,"g":null,"m":"m","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is invalid"},
      {code_of(R"([1,"g","m","http://10.0.0.1","s","2030-01-01T00:00:00Z"])"), "pairing code is invalid"},
      {code_of(R"({"v":9223372036854775808,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is invalid"},
      {code_of(R"({"v":"1","g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is invalid"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":7})"), "pairing code is invalid"},
      {code_of(R"({"v":2,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is incomplete"},
      {code_of(R"({"v":1,"g":"g","m":"","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is incomplete"},
      {code_of(R"({"v":1,"g":"","m":"m","u":"http://10.0.0.1","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code is incomplete"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"","e":"2030-01-01T00:00:00Z"})"), "pairing code is incomplete"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code has an invalid machine address"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1/api","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code has an invalid machine address"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"https://example.com","s":"s","e":"2030-01-01T00:00:00Z"})"), "pairing code has an invalid machine address"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":""})"), "pairing code has expired"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":"tomorrow"})"), "pairing code has expired"},
      {code_of(R"({"v":1,"g":"g","m":"m","u":"http://10.0.0.1","s":"s","e":"2020-01-01T00:00:00Z"})"), "pairing code has expired"},
  };
  for (const auto& c : cases) {
    // Shortened because the oversized code would fill the failure output.
    SCOPED_TRACE(c.text.substr(0, 120));
    auto decoded = group::decode_pairing_code(c.text, at("2026-06-01T00:00:00Z"));
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().is<StoreError::Pairing>());
    EXPECT_EQ(decoded.error().message(), c.message);
  }
  // Unknown members are ignored.
  EXPECT_TRUE(group::decode_pairing_code(with(R"(,"x":[1]})"), at("2026-06-01T00:00:00Z")));
}

}  // namespace
}  // namespace store
