#include "relay/peer/failure.hpp"

#include <gtest/gtest.h>

namespace relay::peer {
namespace {

TEST(PeerFailure, TakesTheErrorTextOrTheStatusLine) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {404, R"({"error":"machine not found"})", "machine not found"},
      {400, R"({"other":1,"error":"  spaced  "})", "  spaced  "},
      {400, R"(["one-element array"])", "one-element array"},
      {400, "{\"error\":\"x\"}\n  ", "x"},
      {502, "upstream is down", "502 Bad Gateway"},
      {403, R"({"error":""})", "403 Forbidden"},
      {500, R"({"error":5})", "500 Internal Server Error"},
      {500, R"({"error":"x"} trailing)", "500 Internal Server Error"},
      {404, R"({"error":"a","error":"b"})", "404 Not Found"},
      {599, "", "599"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(peer_failure(c.status, c.body), c.text);
  }
}

}  // namespace
}  // namespace relay::peer
