/*
 * Puts two rectangles into an object that already holds a member and compares the serialized text:
 * NaN and both infinities come out as null, whole coordinates keep their ".0", and keys are
 * sorted.
 */
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "core/json_rect.hpp"

TEST(JsonRect, AddsTheRectangleAndWritesNonFiniteAsNull) {
  nlohmann::json answer{{"width", 400}};
  core::insert_rect_field(answer, "screen", 12.5, 0, 375, 812);
  core::insert_rect_field(answer, "body", std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1);
  EXPECT_EQ(base::json::dump(answer),
            R"({"body":{"height":1.0,"width":null,"x":null,"y":null},)"
            R"("screen":{"height":812.0,"width":375.0,"x":12.5,"y":0.0},"width":400})");
}
