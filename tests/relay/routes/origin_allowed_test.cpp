/*
 * Runs origin_allowed over a table of header sets and expected verdicts, with no server involved.
 * Each row is loaded into a Headers object in its written order, so repeated fields keep their
 * sequence, and the first header's value labels a failure.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "relay/routes/origin_allowed.hpp"

namespace relay::routes {
namespace {

TEST(OriginAllowedTest, AdmitsProgramsTheAppWindowAndTheRelaysOwnPages) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  };
  // A web origin passes when the text after its scheme equals the host header, port included:
  // relay.test:43121 matches itself under http or https, while relay.test without the port does
  // not.
  const Case cases[] = {
      {{}, true},
      {{{"origin", "pelorin://localhost"}}, true},
      {{{"origin", "https://pelorin.localhost"}}, true},
      {{{"origin", "https://pelorin.localhost/"}}, false},
      {{{"origin", "null"}, {"host", "relay.test"}}, false},
      {{{"origin", "http://relay.test:43121"}, {"host", "relay.test:43121"}}, true},
      {{{"origin", "https://relay.test:43121"}, {"host", "relay.test:43121"}}, true},
      {{{"origin", "http://relay.test"}, {"host", "relay.test:43121"}}, false},
      {{{"origin", "http://RELAY.test"}, {"host", "relay.test"}}, false},
      {{{"origin", "http://relay.test"}}, false},
      {{{"origin", "http://relay.test\x01"}, {"host", "relay.test\x01"}}, false},
      {{{"origin", "http://a.test"}, {"host", "b.test"}, {"host", "a.test"}}, false},
  };
  for (const auto& c : cases) {
    base::http::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(origin_allowed(headers), c.allowed) << (c.headers.empty() ? "(none)" : c.headers.front().second);
  }
}

}  // namespace
}  // namespace relay::routes
