// The Gmail API client: URLs under users/me, authorised requests, and Gmail's failures turned into
// texts for the model, against the fake Gmail.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/gmail/google_http.hpp"
#include "relay/gmail/mailbox.hpp"
#include "tests/support/relay/fake_google.hpp"

namespace relay::gmail {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(MailboxUrl, SegmentsStayWholeAndPairsAreFormEncoded) {
  // Building a URL sends nothing, so the default limits are enough and no server is needed.
  const GoogleHttp http({});
  struct Case {
    const char* base;
    Segments segments;
    base::url::FormPairs query;
    const char* url;
  };
  // A slash at the end of the base does not double. Repeated query names keep their order. In the
  // last row a/b stays one segment as a%2Fb, and the segments . and .. are dropped, so a segment
  // cannot climb out of users/me. A space becomes %20 in the path but a plus sign in the query.
  const Case cases[] = {
      {"https://gmail.googleapis.com/gmail/v1", {"profile"}, {}, "https://gmail.googleapis.com/gmail/v1/users/me/profile"},
      {"https://gmail.googleapis.com/gmail/v1/", {"profile"}, {}, "https://gmail.googleapis.com/gmail/v1/users/me/profile"},
      {"http://127.0.0.1:9", {"labels"}, {}, "http://127.0.0.1:9/users/me/labels"},
      {"https://g/gmail/v1", {"threads"}, {{"maxResults", "10"}, {"q", "in:inbox is:unread"}},
       "https://g/gmail/v1/users/me/threads?maxResults=10&q=in%3Ainbox+is%3Aunread"},
      {"https://g/gmail/v1",
       {"threads", "t1"},
       {{"format", "metadata"}, {"metadataHeaders", "Subject"}, {"metadataHeaders", "From"}, {"metadataHeaders", "Date"}},
       "https://g/gmail/v1/users/me/threads/t1?format=metadata&metadataHeaders=Subject&metadataHeaders=From&metadataHeaders=Date"},
      {"https://g/gmail/v1", {"threads", "a/b", ".", "..", "c d%", "x\\y"}, {},
       "https://g/gmail/v1/users/me/threads/a%2Fb/c%20d%25/x%5Cy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mailbox(http, c.base, "tok").url(c.segments, c.query), c.url) << c.url;
  }
  // The mailto text does parse as a URL, but it has no path that segments could be added to, so it
  // gets the same error as plain words and the empty text. The error comes from url(), not from
  // the constructor.
  for (const char* bad : {"not a url", "mailto:ana@example.com", ""}) {
    EXPECT_EQ(Mailbox(http, bad, "tok").url({"profile"}, {}).error(),
              GmailError::message("The Gmail API address is not a URL"))
        << bad;
  }
}

// Each test gets a fresh fixture, so the recorded requests are its own.
struct MailboxRequests : ::testing::Test {
  test_support::relay::FakeGoogle google;
  base::async::Runtime runtime{2};
  GoogleHttp http{{.connect = 1s, .request = 2s}};

  // The token picks the behaviour of the fake: tok-good is accepted, while tok-noscope and
  // tok-expired are turned down in different ways.
  std::expected<json, GmailError> get(std::string segment, std::string token = "tok-good") {
    const Mailbox mailbox(http, google.endpoints().api_base, std::move(token));
    return base::async::block_on(runtime.executor(), mailbox.get({std::move(segment)}, {}));
  }
};

TEST_F(MailboxRequests, AnswersAreJsonAndFailuresAreTextsForTheModel) {
  EXPECT_EQ(get("profile")->at("emailAddress"), "ana@example.com");
  // The newest request is at the back, so it must be read before the next call to get adds
  // another.
  const auto seen = google.gmail_requests().back();
  EXPECT_EQ(seen.target, "/gmail/v1/users/me/profile");
  EXPECT_EQ(seen.headers.get("authorization"), "Bearer tok-good");
  EXPECT_EQ(seen.headers.get("accept"), "application/json");
  EXPECT_EQ(seen.headers.get("user-agent"), "pelorin-sh/0.8.57");

  // An answer without a body becomes JSON null and not a parse error.
  EXPECT_EQ(get("no-content"), json(nullptr));
  // The expected name is UTF-8, so the answer's text is converted before it is parsed.
  EXPECT_EQ(get("latin1"), json({{"name", "José"}}));
  EXPECT_EQ(get("missing").error(), GmailError::message("Gmail 404 Not Found: Requested entity was not found."));
  EXPECT_EQ(get("rate-limited").error(), GmailError::message("Gmail 403 Forbidden: Rate Limit Exceeded"));
  // A missing scope gets a fixed text in place of Gmail's own, while the rate limit above keeps
  // Gmail's message behind the status.
  EXPECT_EQ(get("profile", "tok-noscope").error(), GmailError::message(std::string(kPermissionText)));
  EXPECT_EQ(get("profile", "tok-expired").error(), GmailError::unauthorized());
  // With an expired token the missing path gives the same error as the existing one, so the
  // sign-in failure takes precedence over the 404.
  EXPECT_EQ(get("missing", "tok-expired").error(), GmailError::unauthorized());

  const auto gateway = get("bad-gateway").error().text();
  const std::string prefix = "Gmail 502 Bad Gateway: <html><head><title>502 Bad Gateway</title>";
  EXPECT_TRUE(gateway.starts_with(prefix)) << gateway;
  // A body that is not Gmail's JSON error is quoted, cut to 300 bytes. The prefix has 23, so the
  // whole text is 323 bytes long.
  EXPECT_EQ(gateway.size(), std::string("Gmail 502 Bad Gateway: ").size() + 300);
}

TEST_F(MailboxRequests, APostSendsCompactJson) {
  const Mailbox mailbox(http, google.endpoints().api_base, "tok-good");
  // The three segments become one path, and an empty object is sent as the two bytes {} and not as
  // an empty body.
  const auto answer = base::async::block_on(runtime.executor(), mailbox.post({"threads", "t1", "trash"}, json::object()));
  EXPECT_EQ(answer, json({{"id", "t1"}, {"changed", "trash"}}));
  const auto seen = google.gmail_requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "{}");
  EXPECT_EQ(seen.headers.get("content-type"), "application/json");
}

TEST(MailboxUnreachable, ARefusedConnectionIsAGmailRequestFailure) {
  base::async::Runtime runtime{1};
  const GoogleHttp http({.connect = 1s, .request = 2s});
  // Port 1 normally has no listener, so the connection is refused at once and the test does not
  // depend on the limits.
  const Mailbox mailbox(http, "http://127.0.0.1:1/gmail/v1", "tok-good");
  const auto answer = base::async::block_on(runtime.executor(), mailbox.get({"profile"}, {}));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().text().starts_with("Gmail request: ")) << answer.error().text();
  // The text goes to the model, so the access token must not appear in it.
  EXPECT_EQ(answer.error().text().find("tok-good"), std::string::npos);
}

TEST(MailboxScopeSigns, AreLookedForInTheHeaderAndTheBody) {
  EXPECT_TRUE(insufficient_scope("Bearer error=\"insufficient_scope\"", ""));
  EXPECT_TRUE(insufficient_scope("", R"({"reason":"ACCESS_TOKEN_SCOPE_INSUFFICIENT"})"));
  EXPECT_TRUE(insufficient_scope("", "insufficientPermissions"));
  EXPECT_TRUE(insufficient_scope("", "Request had insufficient authentication scopes."));
  EXPECT_FALSE(insufficient_scope("", "Rate Limit Exceeded"));
  // Both signs are matched with their case: the same words in the other case are not recognised.
  EXPECT_FALSE(insufficient_scope("INSUFFICIENT_SCOPE", "access_token_scope_insufficient"));
}

}  // namespace
}  // namespace relay::gmail
