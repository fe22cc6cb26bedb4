/*
 * Checks, path by path, which route paths the desktop accepts before sending them.
 */
#include <gtest/gtest.h>

#include "app/desktop/route_path.hpp"

namespace {

TEST(RoutePath, OnlyPlainSegmentsPass) {
  // An escape needs two hex digits after the percent sign and is not decoded: %2E%2E passes while
  // plain dots fail. The last path is given its length of 16, because its zero byte would
  // otherwise end the string early.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"bootstrap", true},
      {"group/remove/3F2A-b_c.d~e:f", true},
      {"service/restart", true},
      {"group/remove/..", false},
      {"group/remove/.", false},
      {"group/remove/", false},
      {"group//x", false},
      {"/group", false},
      {"", false},
      {"group/remove/a?b", false},
      {"group/remove/a#b", false},
      {"group/remove/a%2Fb%20c", true},
      {"group/remove/%2E%2E", true},
      {"group/remove/a%", false},
      {"group/remove/a%2", false},
      {"group/remove/a%zz", false},
      {"group/remove/a%%41", false},
      {"group/remove/a b", false},
      {"group/remove/a\tb", false},
      {"group/remove/\x7f", false},
      {"group/remove/\xc3\xa9", false},
      {std::string("group/remove/a\0b", 16), false},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(app::desktop::valid_route_path(path), valid) << path;
}

}  // namespace
