/*
 * Turns nlohmann values and members added one by one into JSON text and compares the exact bytes.
 * Plain json sorts its members by name, while ordered_json and ObjectWriter keep the order of
 * insertion, which is why the expected texts differ in order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/object_writer.hpp"
#include "base/json/write.hpp"

namespace {

TEST(JsonWrite, DumpsWithoutThrowingOnInvalidText) {
  // The byte 0xff is not valid UTF-8, and nlohmann's own dump throws on it by default; here it
  // becomes U+FFFD, the bytes ef bf bd.
  const nlohmann::json value = {{"b", "bad \xff"}, {"a", {1, 2.0, nullptr}}};
  EXPECT_EQ(base::json::dump(value), "{\"a\":[1,2.0,null],\"b\":\"bad \xef\xbf\xbd\"}");
  EXPECT_EQ(base::json::dump_indented(value), "{\n  \"a\": [\n    1,\n    2.0,\n    null\n  ],\n  \"b\": \"bad \xef\xbf\xbd\"\n}");

  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = nlohmann::ordered_json::array();
  ordered["m"] = nlohmann::ordered_json::object();
  EXPECT_EQ(base::json::dump(ordered), R"({"z":1,"a":[],"m":{}})");
  EXPECT_EQ(base::json::dump_indented(ordered), "{\n  \"z\": 1,\n  \"a\": [],\n  \"m\": {}\n}");

  EXPECT_EQ(base::json::quote("say \"hi\"\n\x01/\xc3\xa9"), "\"say \\\"hi\\\"\\n\\u0001/\xc3\xa9\"");
}

TEST(JsonWrite, ObjectWriterKeepsTheOrderMembersAreAddedIn) {
  base::json::ObjectWriter out;
  out.string("id", "x\"y")
      .boolean("busy", true)
      .integer("at", -5)
      .unsigned_integer("count", 18446744073709551615u)
      .value("nested", nlohmann::json{{"b", 1}, {"a", 2}})
      .raw("content", R"({"z":1})");
  EXPECT_EQ(std::move(out).finish(),
            R"({"id":"x\"y","busy":true,"at":-5,"count":18446744073709551615,"nested":{"a":2,"b":1},"content":{"z":1}})");
  // With no member added, finish still gives a complete object.
  EXPECT_EQ(base::json::ObjectWriter().finish(), "{}");
}

}  // namespace
