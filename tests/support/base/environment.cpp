/*
 * Edits a list of variables so that a new value replaces the old entry instead of standing beside
 * it.
 */
#include "tests/support/base/environment.hpp"

#include <algorithm>

namespace test_support {

base::env::Environment with_variables(base::env::Environment environment, const base::env::Environment& set,
                                      std::initializer_list<std::string_view> drop) {
  // HOME=/a with HOME=/b in `set` leaves only HOME=/b. A name in both lists ends up set.
  std::erase_if(environment, [&](const auto& entry) {
    return std::ranges::find(drop, entry.first) != drop.end() ||
           std::ranges::any_of(set, [&](const auto& added) { return added.first == entry.first; });
  });
  environment.insert(environment.end(), set.begin(), set.end());
  return environment;
}

}  // namespace test_support
