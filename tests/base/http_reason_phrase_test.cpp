/*
 * Checks that a status code is written as its number and phrase, or as the bare number, without
 * padding, where no phrase is known, as with 419 and 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/http/reason_phrase.hpp"

namespace {

TEST(StatusText, CodeWithItsPhraseOrAlone) {
  const struct {
    std::uint16_t status;
    std::string text;
  } cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {100, "100 Continue"},
      {511, "511 Network Authentication Required"},
      {418, "418 I'm a teapot"},
      {419, "419"},  // not in the registry
      {299, "299"},
      {0, "0"},
      {999, "999"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::http::status_text(c.status), c.text) << c.status;
}

}  // namespace
