/*
 * Checks how failures of the store and of the agent become HTTP answers. An error is first turned
 * into an ApiError, which holds a status and a message, and that is then written as a response
 * with a JSON body or as a diagnostic line. The tests follow these two steps with tables of inputs
 * and exact results.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/http/response.hpp"
#include "pi/error.hpp"
#include "relay/error.hpp"
#include "store/error.hpp"

namespace relay {
namespace {

TEST(ApiErrorTest, StoreErrorsMapToNotFoundOnlyForMissingSessionsAndFiles) {
  struct Case {
    const char* name;
    store::StoreError error;
    std::uint16_t status;
  };
  // The error number decides, not the operation: ENOENT gives 404, while ENOTDIR gives 500
  // although nothing can exist at that path either.
  const Case cases[] = {
      {"session", store::StoreError::SessionNotFound{}, 404},
      {"missing file", store::StoreError::io("read devices", "/nowhere/devices.json", ENOENT), 404},
      {"permission", store::StoreError::io("read devices", "/root/devices.json", EACCES), 500},
      {"not a folder", store::StoreError::io("read devices", "/etc/passwd/x", ENOTDIR), 500},
      {"json", store::StoreError::Json{"parse devices", "line 1"}, 500},
  };
  for (const auto& c : cases) {
    const auto api = ApiError::from(c.error);
    EXPECT_EQ(api.status, c.status) << c.name;
    EXPECT_EQ(api.message, c.error.message()) << c.name;
  }
  EXPECT_EQ(ApiError::from(store::StoreError::SessionNotFound{}).message, "session was not found");
}

TEST(ApiErrorTest, AgentErrorsKeepTheirMessageWithTheStatusOfTheirKind) {
  using pi::error::Kind;
  const std::pair<Kind, std::uint16_t> cases[] = {
      {Kind::request_refused, 400}, {Kind::unauthorized, 401}, {Kind::forbidden, 403},
      {Kind::not_allowed, 405},     {Kind::conflict, 409},     {Kind::general, 500},
  };
  for (const auto& [kind, status] : cases) {
    // The parentheses around the expected value keep the comma inside its braces from splitting
    // the macro's arguments.
    EXPECT_EQ(ApiError::from(pi::error::Error{kind, "topic busy"}), (ApiError{status, "topic busy"}))
        << static_cast<int>(kind);
  }
}

TEST(ApiErrorTest, AnswerIsOneErrorMemberAndALineFeed) {
  struct Case {
    std::string message;
    std::string body;
  };
  const Case cases[] = {
      {"", "{\"error\":\"\"}\n"},
      {"say \"no\" \\ \n\x01", "{\"error\":\"say \\\"no\\\" \\\\ \\n\\u0001\"}\n"},
      {"grüße ✓", "{\"error\":\"grüße ✓\"}\n"},
  };
  for (const auto& c : cases) {
    const auto response = ApiError::conflict(c.message).into_response();
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.get("content-type"), "application/json; charset=utf-8");
    // The content type is the sole header at this point; an added one would fail here.
    EXPECT_EQ(response.headers.fields().size(), 1u);
  }
  const auto refusal = ApiError::invalid_access_key().into_response();
  EXPECT_EQ(refusal.status, 401);
  EXPECT_EQ(refusal.body, "{\"error\":\"invalid access key\"}\n");
}

TEST(ApiErrorTest, DiagnosticNamesStatusThenMessage) {
  EXPECT_EQ(ApiError::method_not_allowed().diagnostic(), "ApiError { status: 405, message: \"method not allowed\" }");
}

}  // namespace
}  // namespace relay
