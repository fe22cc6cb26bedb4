/*
 * Table tests for the helpers that read a request: query values, cookies, the JSON content type
 * and a browser's display name. Each helper is called directly on a string or a Headers object, so
 * no server or shared state is involved. The rows fix what each helper does with missing,
 * malformed and repeated input.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "relay/routes/request_reading.hpp"

namespace relay::routes {
namespace {

base::http::Headers with(std::initializer_list<std::pair<const char*, std::string>> fields) {
  base::http::Headers headers;
  for (const auto& [name, value] : fields) headers.add(name, value);
  return headers;
}

TEST(QueryValueTest, DecodesNamesAndValuesAndTakesTheFirstMatch) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  };
  // An absent name gives nullopt, but a name without "=" or with nothing after it gives an empty
  // string. The split is at the first "=", so k=a=b yields a=b. An incomplete escape stays as
  // written (100% and %4), "+" becomes a space, and a byte that is not UTF-8, such as %ff, becomes
  // the replacement character U+FFFD.
  const Case cases[] = {
      {"", "route", std::nullopt},
      {"route=hud", "route", "hud"},
      {"route", "route", ""},
      {"route=", "route", ""},
      {"a=1&route=ws&route=hud", "route", "ws"},
      {"%72oute=x", "route", "x"},
      {"key=a%2Bb+c", "key", "a+b c"},
      {"key=100%&k=%4", "key", "100%"},
      {"k=%4", "k", "%4"},
      {"k=%e2%9c%93", "k", "✓"},
      {"k=%ff", "k", "\xef\xbf\xbd"},
      {"Key=1&keys=2", "key", std::nullopt},
      {"k=a=b", "k", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.query, c.name), c.value) << c.query;
}

TEST(CookieTest, ReadsTheFirstNonEmptyValueOfTheFirstHeaderOnly) {
  struct Case {
    const char* label;
    base::http::Headers headers;
    std::optional<std::string> value;
  };
  // Empty values and pieces without "=" are skipped in favour of a later match in the same header,
  // but a second cookie header is not looked at. Values are not percent-decoded, and one with a
  // control byte gives nullopt.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"plain", with({{"cookie", "a=1; pelorin_session=abc"}}), "abc"},
      {"empty first", with({{"cookie", "pelorin_session=; pelorin_session=second"}}), "second"},
      {"second header unread", with({{"cookie", "a=1"}, {"cookie", "pelorin_session=x"}}), std::nullopt},
      {"value kept as sent", with({{"cookie", "pelorin_session=a%20b=c"}}), "a%20b=c"},
      {"piece without equals", with({{"cookie", "pelorin_session; pelorin_session=y"}}), "y"},
      {"not visible text", with({{"cookie", "pelorin_session=\x7f"}}), std::nullopt},
      {"other name", with({{"cookie", "pelorin_session_old=z"}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie(c.headers, "pelorin_session"), c.value) << c.label;
}

TEST(JsonContentTypeTest, TheMediaTypeBeforeAnyParameterInAnyCase) {
  struct Case {
    std::optional<std::string> value;
    bool json;
  };
  // The part before the first ";" is trimmed of spaces and tabs and must then equal
  // application/json in any case, so longer types that merely begin with it are refused, as is a
  // control or non-ASCII byte.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {" application/json ;", true},
      {"application/json\t", true},
      {std::nullopt, false},
      {"text/plain", false},
      {"application/json-patch+json", false},
      {"application/jsonx", false},
      {"application/json\x01", false},
      {"application/j\xc3\xa9son", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    const auto headers = c.value ? with({{"content-type", *c.value}}) : base::http::Headers{};
    EXPECT_EQ(json_content_type(headers), c.json);
  }
}

TEST(BrowserNameTest, NamesBrowserThenPlatform) {
  struct Case {
    std::optional<std::string> agent;
    std::string name;
  };
  // The order of the checks matters because agents name several browsers and platforms at once.
  // Edge's also holds Chrome and Safari, an iPhone's says "like Mac OS X" and Android's says
  // Linux, so the more specific name has to win. An unknown browser gives plain "Browser" even
  // when the platform is readable, and so does an agent with a control byte.
  const Case cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0",
       "Edge on Windows"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Chrome/120 Safari/537.36 Edg/120",
       "Edge on Mac"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 CriOS/120.0 Safari/604.1",
       "Chrome on iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) FxiOS/120.0 Safari/605.1.15", "Firefox on iPad"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0", "Firefox on Linux"},
      {"Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile Safari/537.36", "Chrome on Android"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15",
       "Safari on Mac"},
      {"Safari/1", "Safari"},
      {"curl/8.0 (Macintosh)", "Browser"},
      {"Chrome/1 (Macintosh)\x01", "Browser"},
      {std::nullopt, "Browser"},
  };
  for (const auto& c : cases) {
    base::http::Headers headers;
    // A row without an agent leaves the header out altogether, which is a different case from
    // sending it empty.
    if (c.agent) headers.add("user-agent", *c.agent);
    EXPECT_EQ(browser_name(headers), c.name) << c.agent.value_or("(none)");
  }
}

}  // namespace
}  // namespace relay::routes
