/*
 * Checks that json_response writes a JSON value as one compact line with the JSON content type,
 * and answers 500 instead of the requested status when the value cannot be written.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/json_response.hpp"

namespace relay::routes {
namespace {

TEST(JsonResponseTest, WritesCompactJsonWithALineFeed) {
  const auto response = json_response(201, {{"ok", true}, {"list", {1, "two"}}});
  EXPECT_EQ(response.status, 201);
  // nlohmann::json sorts its keys, so "list" comes before "ok" although it was given second.
  EXPECT_EQ(response.body, "{\"list\":[1,\"two\"],\"ok\":true}\n");
  EXPECT_EQ(response.headers.get("content-type"), "application/json; charset=utf-8");
}

TEST(JsonResponseTest, AnOrderedRecordKeepsTheOrderOfItsMembers) {
  nlohmann::ordered_json record;
  record["configured"] = true;
  record["clientId"] = "a";
  record["nested"] = {{"z", 1}, {"a", 2}};
  const auto response = json_response(200, record);
  EXPECT_EQ(response.body, "{\"configured\":true,\"clientId\":\"a\",\"nested\":{\"z\":1,\"a\":2}}\n");
  EXPECT_EQ(response.headers.get("content-type"), "application/json; charset=utf-8");
  // The byte 0xff never occurs in UTF-8, so an ordered value must fall back to 500 as well.
  EXPECT_EQ(json_response(200, nlohmann::ordered_json{{"bad", "\xff"}}).status, 500);
}

TEST(JsonResponseTest, UnwritableValueAnswers500WithAReadableBody) {
  const auto response = json_response(200, {{"name", std::string("bad \xff byte")}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers.get("content-type"), "application/json; charset=utf-8");
  ASSERT_TRUE(response.body.ends_with("}\n"));
  // parse throws on malformed text, so the error body must itself be valid JSON.
  const auto parsed = nlohmann::json::parse(response.body);
  EXPECT_TRUE(parsed.at("error").get<std::string>().starts_with("encode response: ")) << response.body;
}

}  // namespace
}  // namespace relay::routes
