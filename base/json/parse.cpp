#include "base/json/parse.hpp"

#include <optional>

#include <nlohmann/json.hpp>

namespace base::json {

namespace {

struct Place {
  std::size_t line;
  std::size_t column;
};

// Where the first bracket outside strings opens a level past the bound. In text that nlohmann accepts
// these are exactly its arrays and objects, so the count needs no parse of its own; text it refuses
// may be counted wrongly, and is refused all the same.
std::optional<Place> too_deep(std::string_view text) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;  // an escaped quotation mark does not end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kDepthLimit) return Place{line, at - line_start + 1};
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '\n':
        ++line;
        line_start = at + 1;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<nlohmann::json, ParseError> parse(std::string_view text) {
  if (const auto place = too_deep(text)) {
    return std::unexpected(ParseError{"recursion limit exceeded at line " + std::to_string(place->line) + " column " +
                                      std::to_string(place->column)});
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(ParseError{error.what()});
  }
}

}  // namespace base::json
