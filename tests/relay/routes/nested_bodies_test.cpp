// Request bodies nested without end, as a broken or hostile client may send them, over the relay's real
// route table: each route answers them as it answers a body that is no JSON, and the relay stays up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/base/http/client.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes {
namespace {

using base::http::HeaderField;

constexpr const char* kKey = "nested-bodies-master-key";

TEST(NestedBodies, AreAnsweredAsBodiesThatAreNoJson) {
  test_support::TempDir temp;
  test_support::relay::RelayHarness relay{{.support = temp / "support", .key = kKey}};
  const HeaderField master{"authorization", std::string("Bearer ") + kKey};
  const HeaderField json_type{"content-type", "application/json"};
  const HeaderField chat{"x-pelorin-session", "chat-a"};
  struct Case {
    const char* method;
    const char* target;
    std::vector<HeaderField> headers;
    int status;  // what a body that is no JSON is answered
  };
  const Case cases[] = {
      {"POST", "/api/settings/remote-access", {master, json_type}, 400},
      {"POST", "/api/settings/voice", {master, json_type}, 400},
      {"POST", "/api/voice/speak", {master, json_type}, 400},
      {"POST", "/api/boat/attach", {master, json_type, chat}, 400},
      {"POST", "/api/boat/create", {master, json_type, chat}, 400},
      {"POST", "/api/browser/action", {master, json_type, chat}, 400},
      {"PUT", "/api/gmail/client", {master, json_type}, 400},
      {"POST", "/api/connections/action", {master, json_type}, 400},
  };
  const std::string nested = R"({"a":)" + test_support::nested_arrays() + "}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto plain = test_support::http::fetch(relay.port(), c.method, c.target, c.headers, "not json");
    const auto deep = test_support::http::fetch(relay.port(), c.method, c.target, c.headers, nested);
    ASSERT_TRUE(plain && deep);
    EXPECT_EQ(plain->status, c.status) << plain->body;
    EXPECT_EQ(deep->status, plain->status);
    EXPECT_EQ(deep->body, plain->body);
  }

  // The coding API names what was wrong with a body, here where it went too deep.
  const auto coded = test_support::http::fetch(relay.port(), "POST", "/v1/code/sessions", {json_type}, nested);
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->status, 400);
  EXPECT_NE(coded->body.find("recursion limit exceeded at line 1 column 132"), std::string::npos) << coded->body;
}

}  // namespace
}  // namespace relay::routes
