/*
 * Checks, with tables of cases, three steps that screen a request: the comparison of the
 * authorization header with a token, the check of the socket peer against the owner, and the
 * reading of a JSON body into a record. The body test needs a record of its own, so its traits are
 * specialised between two blocks of the namespace.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "app/service/admin_router.hpp"
#include "app/service/json_body.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"

namespace app::service {
namespace {

TEST(AccessKey, MatchesOnlyTheBearerFormOfTheToken) {
  const std::string token = "0123456789abcdef";
  struct Case {
    const char* authorization;
    bool matches;
  };
  // Spaces and tabs around the token are ignored, but the scheme is case-sensitive and needs a
  // separator after it. The control character case is written as two literals because a hex escape
  // takes in every hex digit after it, and the "ef" would become part of it.
  const Case cases[] = {
      {"Bearer 0123456789abcdef", true},
      {"Bearer   0123456789abcdef  ", true},
      {"Bearer \t0123456789abcdef\t", true},
      {"bearer 0123456789abcdef", false},
      {"Bearer0123456789abcdef", false},
      {"Basic 0123456789abcdef", false},
      {"Bearer 0123456789abcdee", false},
      {"Bearer 0123456789abcdef0", false},
      {"Bearer 0123456789abcde", false},
      {"Bearer ", false},
      {"Bearer 0123456789abcd\x01" "ef", false},
      {"Bearer 0123456789abcdef\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    EXPECT_EQ(access_key_matches(c.authorization, token), c.matches);
  }
  // An empty expected token is not matched by an empty credential, although the two are equal.
  EXPECT_FALSE(access_key_matches("Bearer ", ""));
}

TEST(OwnerCheck, PassesTheOwnersSocketRequestsMarkedAndRefusesTheRest) {
  base::async::Runtime runtime(1);
  const uid_t owner = 501;
  const auto check = owner_only(owner);
  // The handler answers 200 with a body, so a 403 with an empty body also shows that it was not
  // the one answering.
  const base::http::Next next = [](base::http::Request& request) -> boost::asio::awaitable<base::http::Response> {
    co_return base::http::text_response(200, request.marks.contains(kOwnerMark) ? "marked" : "unmarked");
  };
  struct Case {
    const char* name;
    base::http::Peer peer;
    std::uint16_t status;
    const char* body;
  };
  // User 0 is refused like any other user: only equality with the owner's id counts.
  const Case cases[] = {
      {"owner", base::http::UnixPeer{owner, 1}, 200, "marked"},
      {"another user", base::http::UnixPeer{0, 1}, 403, ""},
      {"no credentials", base::http::UnixPeer{std::nullopt, std::nullopt}, 403, ""},
      {"tcp", base::http::TcpPeer{"127.0.0.1", 5000}, 403, ""},
      {"no socket", std::monostate{}, 403, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::http::Request request;
    request.peer = c.peer;
    const auto answer = base::async::block_on(runtime.executor(), check(request, next));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

struct Join {
  std::string code;
};

}  // namespace
}  // namespace app::service

template <>
struct core::read::RecordTraits<app::service::Join> {
  static constexpr std::string_view name = "Join";
  // Strictness is what turns the undeclared member "more" into a 422 below.
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("code", &app::service::Join::code)};
};

namespace app::service {
namespace {

TEST(JsonBody, RefusesWhatIsNotTheRecordInJson) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::uint16_t status;  // 0: read
  };
  // The statuses tell three failures apart: 415 for the media type, 400 for text that is not
  // exactly one JSON value, 422 for JSON that does not fit the record. A "+json" suffix is
  // accepted only with something before the plus sign.
  const Case cases[] = {
      {"application/json", R"({"code":"x"})", 0},
      {"application/json; charset=utf-8", R"({"code":"x"})", 0},
      {"Application/JSON", R"({"code":"x"})", 0},
      {"application/merge-patch+json", R"({"code":"x"})", 0},
      {"text/plain", R"({"code":"x"})", 415},
      {std::nullopt, R"({"code":"x"})", 415},
      {"application/jsonx", R"({"code":"x"})", 415},
      {"application/+json", R"({"code":"x"})", 415},
      {"application/json", R"({"code":)", 400},
      {"application/json", R"({"code":"x"} trailing)", 400},
      {"application/json", R"({"code":"x","more":1})", 422},
      {"application/json", R"({})", 422},
      {"application/json", R"({"code":7})", 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)") + " " + c.body);
    base::http::Request request;
    // Without a value the header is left out altogether, which is a different case from an empty
    // one.
    if (c.content_type) request.headers.add("content-type", *c.content_type);
    request.body = c.body;
    const auto read = read_json_body<Join>(request);
    if (c.status == 0) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->code, "x");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().status, c.status);
      if (c.status == 415) {
        EXPECT_EQ(read.error().body, kJsonContentTypeRefusal);
      }
    }
  }
}

}  // namespace
}  // namespace app::service
