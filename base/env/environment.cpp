/*
 * Copies the process's environ block into owned pairs of name and value.
 */
#include "base/env/environment.hpp"

#include <string_view>

#include <unistd.h>

namespace base::env {

Environment current_environment() {
  Environment variables;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // Only the first equals sign splits, so "A=b=c" gives the name "A" and the value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return variables;
}

}  // namespace base::env
