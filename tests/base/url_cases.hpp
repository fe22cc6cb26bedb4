#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace url_test {

struct UrlCase {
  std::string_view input;
  std::optional<std::string_view> href;  // nullopt: the text is not a URL
  // False where this parser refuses on purpose what a browser accepts (international domains).
  bool browser_agrees = true;
};

std::span<const UrlCase> url_cases();

}  // namespace url_test
