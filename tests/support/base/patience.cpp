/*
 * Turns an environment variable into the factor by which waits are multiplied, falling back to 1
 * for anything unusable.
 */
#include "tests/support/base/patience.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace test_support {

namespace {

constexpr int kMostPatience = 99;

int read_patience() {
  const char* given = std::getenv("PELORIN_TEST_PATIENCE");
  if (given == nullptr || *given == '\0') return 1;
  const std::string_view text(given);
  int factor = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), factor);
  // Checking `end` refuses trailing text: "3x" parses as 3 but stops at the x. "250" parses fully
  // and fails the range.
  if (error != std::errc() || end != text.data() + text.size() || factor < 1 || factor > kMostPatience) {
    std::fprintf(stderr, "PELORIN_TEST_PATIENCE=%s is not a whole number from 1 to %d; waiting as usual\n", given,
                 kMostPatience);
    return 1;
  }
  return factor;
}

}  // namespace

int patience() {
  // Read once, on the first call, so later changes to the environment have no effect and the
  // warning is printed at most once.
  static const int factor = read_patience();
  return factor;
}

}  // namespace test_support
