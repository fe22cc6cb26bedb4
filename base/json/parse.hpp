#pragma once
// Reading JSON text that comes from outside (clients, outside services, files, other programs), with a
// bound on how deep arrays and objects nest. Deeper text is refused before any value is built, so
// hostile nesting cannot exhaust the stack in the recursive copies, comparisons and writes that follow
// a parse. Every reader of outside JSON text parses through here (or through the record reader, which
// keeps the same bound).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace base::json {

// How deep arrays and objects may nest, the outermost counting as the first.
inline constexpr std::size_t kDepthLimit = 127;

struct ParseError {
  std::string message;
};

// The one JSON value of `text`, white space around it allowed, read as nlohmann reads it. A syntax
// error gives nlohmann's message; nesting past the bound gives "recursion limit exceeded at line L
// column C", at the bracket that opens one level too many.
std::expected<nlohmann::json, ParseError> parse(std::string_view text);

}  // namespace base::json
