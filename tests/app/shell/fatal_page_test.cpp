// The fatal screen's page: its fixed text around the escaped reason, and its scheme's answers.
#include <gtest/gtest.h>

#include "app/fatal/page.hpp"

namespace {

// Both lengths count bytes of the rendered page, so an edit to the fixed text or style on either
// side of the reason means adjusting them.
constexpr std::size_t kHeadLength = 974;  // up to and including <code>
constexpr std::size_t kTailLength = 109;  // from </code> to the end

// Cuts by position instead of searching for the tags, so whatever the reason contains is compared
// whole. For the reason "x" the page has 974 + 1 + 109 = 1084 bytes, which leaves one.
std::string reason_shown(const std::string& page) {
  return page.substr(kHeadLength, page.size() - kHeadLength - kTailLength);
}

TEST(FatalPage, ShowsTheTrimmedEscapedReasonBetweenItsFixedParts) {
  struct Case {
    const char* reason;
    const char* shown;
  };
  // Trimming affects the ends alone; inner line breaks and spaces stay. Each character is escaped
  // once, so "<" gives "&lt;" and not "&amp;lt;". A reason of nothing but white space counts as
  // empty.
  const Case cases[] = {
      {"coding service unavailable: connection refused", "coding service unavailable: connection refused"},
      {"<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"},
      {"  \t spaced out \n", "spaced out"},
      {"one\n  two", "one\n  two"},
      {"", "The reason was not recorded."},
      {" \n\t\r\n ", "The reason was not recorded."},
      {"\u00a0\u2003no-break\u3000", "no-break"},  // Unicode white space counts
      {"caf\u00e9 <script>", "caf\u00e9 &lt;script&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto page = app::fatal::render(c.reason);
    // Checks that the cut points still sit on the tags, so a shifted length shows up here as well
    // as in the garbled reason.
    EXPECT_TRUE(page.substr(0, kHeadLength).ends_with("<code>"));
    EXPECT_TRUE(page.substr(page.size() - kTailLength).starts_with("</code>"));
    EXPECT_EQ(reason_shown(page), c.shown);
  }
}

TEST(FatalPage, IsTheDocumentOfTheFatalScreen) {
  const auto page = app::fatal::render("x");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_NE(page.find("<title>pelorin sh could not start</title>"), std::string::npos);
  EXPECT_NE(page.find("<main role=\"alert\"><h1>pelorin sh could not start</h1>"
                      "<p>The app stopped before it could open your chats.</p><code>x</code>"
                      "<p class=\"hint\">Quit the other copy of pelorin sh, then open this one again.</p></main>"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

TEST(FatalPage, EveryPathOfTheSchemeAnswersThePageOfTheStoredReason) {
  // Before any failure the slot is empty.
  for (const char* url : {"pelorin-fatal://localhost/", "pelorin-fatal://localhost/x/y?z", "pelorin-fatal://other/"}) {
    SCOPED_TRACE(url);
    const auto answer = app::fatal::scheme_handler({.url = url, .path = "/"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
    // Rendering the empty reason gives the "not recorded" text, so this holds only while nothing
    // in the test process has stored a reason.
    EXPECT_EQ(answer.body, app::fatal::render(""));
  }
}

}  // namespace
