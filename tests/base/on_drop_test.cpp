#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/on_drop.hpp"

namespace {

// A hold ends exactly once, with the token that holds it last: a move hands the action on, and a
// token given another's hold ends its own first.
TEST(OnDrop, EachActionRunsOnceWhenItsLastTokenGoes) {
  std::vector<int> ran;
  {
    base::OnDrop first([&] { ran.push_back(1); });
    base::OnDrop moved(std::move(first));
    EXPECT_TRUE(ran.empty());
    base::OnDrop second([&] { ran.push_back(2); });
    second = std::move(moved);
    EXPECT_EQ(ran, std::vector<int>{2});
    second = std::move(second);  // a token given itself keeps its hold
    EXPECT_EQ(ran, std::vector<int>{2});
    base::OnDrop empty;
  }
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
}

}  // namespace
